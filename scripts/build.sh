# Sourced by the other scripts: fu_build DIR SANITIZERS [extra cmake args...]
# Sanitizer builds use -Og: g++ 12 reports false "may be used uninitialized"
# warnings in library headers when sanitizers and -O2 meet, and -Werror is on.
fu_build() {
  local dir=$1 sanitize=$2
  shift 2
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [[ -n "$sanitize" ]] && type=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g" "-DCMAKE_C_FLAGS_DEBUG=-Og -g")
  cmake -S "$root" -B "$dir" -G Ninja "${type[@]}" \
    -DFU_WERROR=ON -DFU_SANITIZE="$sanitize" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
