#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS]   (default 30 seconds a target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-30}
dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFU_FUZZ=ON -DFU_BUILD_TESTS=ON >/dev/null
targets=$(cd "$root/tests/fuzz" 2>/dev/null && ls *_fuzz.cpp 2>/dev/null | sed 's/\.cpp$//' || true)
[[ -z "$targets" ]] && { echo "fuzz: no targets"; exit 0; }
cmake --build "$dir" -j "$(nproc)" --target $targets
# One target per core at once, each printed whole when it ends.
run_target() {
  local t=$1
  local corpus="$dir/corpus/$t" seeds="$root/tests/fuzz/seeds/$t"
  mkdir -p "$corpus"
  [[ -d "$seeds" ]] || seeds=""
  local log rc=0
  log=$("$dir/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" $seeds 2>&1) || rc=$?
  printf '== fuzz %s for %ss\n%s\n' "$t" "$seconds" "$(tail -n 12 <<<"$log")"
  return $rc
}
pids=()
status=0
for t in $targets; do
  if ((${#pids[@]} >= $(nproc))); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
  run_target "$t" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[[ $status == 0 ]] || { echo "fuzz: a target failed (its output above)"; exit 1; }
echo "fuzz: all targets ran without a crash"
