#!/usr/bin/env bash
# Builds and runs every test: the normal build, AddressSanitizer +
# UndefinedBehaviorSanitizer, a short fault soak, ThreadSanitizer, a short libFuzzer run of each
# fuzz target, and the Windows cross builds with their tests under Wine.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   normal build only
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
"$here/setup.sh" --no-build
source "$here/build.sh"

run_suite() {
  local dir=$1 sanitize=$2
  echo "== build $dir (${sanitize:-no sanitizer})"
  fu_build "$dir" "$sanitize"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite "$root/build" ""
echo "== package: .deb built, unpacked into a scratch root, installed programs run"
"$here/package_test.sh" "$root/build"
[[ "${1:-}" == "--quick" ]] && exit 0
echo "== fault soak: 30 updates with random line faults (scripts/soak.sh)"
"$here/soak.sh" 30 --seed 1 --out "$root/build/soak-ci"
run_suite "$root/build-asan" "address,undefined"
run_suite "$root/build-tsan" "thread"
"$here/fuzz.sh"
"$here/windows.sh"
