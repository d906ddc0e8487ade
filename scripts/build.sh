# Sourced by the other scripts: fu_build DIR SANITIZERS [extra cmake args...]
fu_build() {
  local dir=$1 sanitize=$2
  shift 2
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFU_WERROR=ON -DFU_SANITIZE="$sanitize" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
