#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: the normal build,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, a short
# libFuzzer run of each fuzz target, the Windows cross builds with their
# tests under Wine, the .deb (installed into a scratch root, checked by
# lintian), the GUI, end-to-end and lpc21isp tests once more beside
# stress-ng, and a short fault soak.
#   scripts/test.sh           everything
#   scripts/test.sh --quick   format check, normal build, its tests, the .deb
#
# The builds keep the CPU busy while most tests wait on paced lines, so they
# run side by side: the builds one after another at a lower priority (nice),
# and each build's tests as soon as that build is done. Each stage's output
# is printed whole when it ends, with its wall time; a table of all stages
# and the total close the run. The exit status is 0 only when every stage
# passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1
"$here/setup.sh" --no-build
[[ $quick == 1 ]] || "$here/windows.sh" install
source "$here/build.sh"

# ctest runs this many tests at once; the ones that keep a core busy also
# take one of the build's "cores" slots (tests/CMakeLists.txt). Under the
# sanitizers every test needs several times the CPU: half as many at once.
test_jobs=8
sanitizer_test_jobs=4
# The sanitizer builds leave out the field-path matrix: each of its cases
# walks the same code as an end-to-end test that does run there. The normal
# build runs them.
sanitizer_skips='FieldMatrix'
run_tests() {
  local dir=$1 jobs=$test_jobs
  shift
  [[ $dir == *-asan || $dir == *-tsan ]] && jobs=$sanitizer_test_jobs
  (cd "$dir" && ctest --output-on-failure -j "$jobs" \
    --resource-spec-file "$dir/ctest-resources.json" "$@")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The tests that wait on real processes, ptys and an X server, once more
# while two CPU hogs keep the machine busy: a test that only passes on an
# idle machine fails here rather than at random in a later run.
run_loaded() {
  local dir=$1
  stress-ng --cpu 2 --timeout 1800s --quiet &
  local hogs=$!
  local rc=0
  run_tests "$dir" -R 'Gui|UpdateEndToEnd|Lpc21isp' || rc=$?
  kill "$hogs" 2>/dev/null || true
  wait "$hogs" 2>/dev/null || true
  return $rc
}

# Stages: each runs with its output in a log, printed whole when it ends.
# A stage that needs another (its build) waits for it, and is skipped when
# that one failed.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
t0=$(date +%s)
# Prints a line and then a file, if given, with nothing of another stage
# between them.
say() {
  (
    flock 9
    echo "$1"
    [[ -z "${2:-}" ]] || cat "$2"
  ) 9>"$state/print.lock"
}
stage() {
  local name=$1 needs=$2
  shift 2
  if [[ -n "$needs" ]]; then
    while [[ ! -e "$state/$needs.end" ]]; do sleep 2; done
    if [[ $(cat "$state/$needs.end") != passed ]]; then
      echo skipped >"$state/$name.end"
      printf '%s skipped - - (%s failed)\n' "$name" "$needs" >>"$state/times"
      return 1
    fi
  fi
  local start rc=0 result=passed
  start=$(date +%s)
  say "== $name: started at $((start - t0)) s"
  "$@" >"$state/$name.log" 2>&1 || rc=$?
  local took=$(($(date +%s) - start))
  [[ $rc == 0 ]] || result="FAILED (exit $rc)"
  say "== $name: $result in $took s" "$state/$name.log"
  printf '%s %s %s %s\n' "$name" "${result%% *}" "$((start - t0))" "$took" >>"$state/times"
  echo "${result%% *}" | tr 'A-Z' 'a-z' >"$state/$name.end"
  return $rc
}
# A lane: stages one after another. A failed stage does not stop the lane;
# the stages that need it are skipped.
lane() {
  local rc=0
  while [[ $# -gt 0 ]]; do
    local line=$1
    shift
    # shellcheck disable=SC2086
    eval "stage $line" || rc=1
  done
  return $rc
}

soak() { "$here/soak.sh" 30 --seed 1 --out "$root/build/soak-ci"; }
wine_prefixes() {
  # Wine's first start in a prefix takes a while: done here, ahead of the
  # Windows builds, in the prefixes their tests will use.
  WINEPREFIX=$root/build-win64/wineprefix "$root/cmake/toolchains/wine-run.sh" wine64 cmd.exe /c exit &&
    WINEPREFIX=$root/build-win32/wineprefix "$root/cmake/toolchains/wine-run.sh" wine cmd.exe /c exit
}

pids=()
if [[ $quick == 1 ]]; then
  lane "format '' $here/format_check.sh" \
       "build '' fu_build $root/build ''" \
       "tests build run_tests $root/build" \
       "package build $here/package_test.sh $root/build" &
  pids+=($!)
else
  # The builds, one after another, below the tests' priority. The builds
  # whose tests take longest come first; the fuzz runs (two cores busy for
  # a while) come before the Windows builds, whose Wine tests are short.
  (
    renice -n 10 -p $BASHPID >/dev/null
    lane "build '' fu_build $root/build ''" \
         "build-asan '' fu_build $root/build-asan address,undefined" \
         "build-tsan '' fu_build $root/build-tsan thread" \
         "fuzz '' $here/fuzz.sh" \
         "build-win64 '' $here/windows.sh --arch x64 build package" \
         "build-win32 '' $here/windows.sh --arch x86 build package"
  ) &
  pids+=($!)
  lane "format '' $here/format_check.sh" \
       "tests build run_tests $root/build" \
       "package build $here/package_test.sh $root/build" \
       "loaded build run_loaded $root/build" \
       "soak build soak" &
  pids+=($!)
  lane "tests-asan build-asan run_tests $root/build-asan -E '$sanitizer_skips'" &
  pids+=($!)
  lane "tests-tsan build-tsan run_tests $root/build-tsan -E '$sanitizer_skips'" &
  pids+=($!)
  lane "wine-prefixes '' wine_prefixes" \
       "wine-x64 build-win64 $here/windows.sh --arch x64 test" \
       "wine-x86 build-win32 $here/windows.sh --arch x86 test" &
  pids+=($!)
fi
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

echo "== stage times (wall seconds; stages overlap)"
sort -k3 -n "$state/times" | awk '{printf "  %-14s %-8s start %5s s  took %5s s\n", $1, $2, $3, $4}'
echo "== total: $(($(date +%s) - t0)) s, $([[ $status == 0 ]] && echo "every stage passed" || echo "FAILED")"
exit $status
