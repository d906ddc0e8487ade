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
for t in $targets; do
  corpus="$dir/corpus/$t"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/seeds/$t"
  [[ -d "$seeds" ]] || seeds=""
  echo "== fuzz $t for ${seconds}s"
  "$dir/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" $seeds 2>&1 | tail -n 12
done
echo "fuzz: all targets ran without a crash"
