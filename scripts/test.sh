#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: the normal build, AddressSanitizer +
# UndefinedBehaviorSanitizer, a short fault soak, ThreadSanitizer, a short libFuzzer run of each
# fuzz target, and the Windows cross builds with their tests under Wine.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   format check and normal build only
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
"$here/setup.sh" --no-build
source "$here/build.sh"

# The sanitizer builds leave out the field-path matrix: each of its cases
# walks the same code as an end-to-end test that does run there. The normal
# build runs them.
sanitizer_skips='FieldMatrix'
# ctest runs this many tests at once; the ones that keep a core busy also
# take one of the build's "cores" slots (tests/CMakeLists.txt).
test_jobs=8
run_tests() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" \
    --resource-spec-file "$dir/ctest-resources.json" "$@")
}
run_suite() {
  local dir=$1 sanitize=$2
  local skip=()
  [[ -n "$sanitize" ]] && skip=(-E "$sanitizer_skips")
  echo "== build $dir (${sanitize:-no sanitizer})"
  fu_build "$dir" "$sanitize"
  echo "== test $dir${skip:+ (without ${sanitizer_skips})}"
  run_tests "$dir" "${skip[@]}"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The tests that wait on real processes, ptys and an X server, once more
# while two CPU hogs keep the machine busy: a test that only passes on an
# idle machine fails here rather than at random in a later run.
run_loaded() {
  local dir=$1
  echo "== test $dir under load (GUI, end to end, lpc21isp beside stress-ng --cpu 2)"
  stress-ng --cpu 2 --timeout 1800s --quiet &
  local hogs=$!
  local rc=0
  run_tests "$dir" -R 'Gui|UpdateEndToEnd|Lpc21isp' || rc=$?
  kill "$hogs" 2>/dev/null || true
  wait "$hogs" 2>/dev/null || true
  return $rc
}

echo "== format: every C++ source as .clang-format says (scripts/format_check.sh)"
"$here/format_check.sh"
run_suite "$root/build" ""
echo "== package: .deb built, unpacked into a scratch root, installed programs run"
"$here/package_test.sh" "$root/build"
[[ "${1:-}" == "--quick" ]] && exit 0
run_loaded "$root/build"
echo "== fault soak: 30 updates with random line faults (scripts/soak.sh)"
"$here/soak.sh" 30 --seed 1 --out "$root/build/soak-ci"
run_suite "$root/build-asan" "address,undefined"
run_suite "$root/build-tsan" "thread"
"$here/fuzz.sh"
"$here/windows.sh"
