#!/usr/bin/env bash
# Several PLCs at once against one alone (a benchmark, nothing is asserted):
# plcsim paces each pseudo-terminal at the line rate, as a real serial line
# would; flashupdate-cli updates one PLC, then four at once. Prints both wall
# times and their ratio (goal: four take at most 1.3 times one).
#   scripts/bench_several.sh [build-dir] [image-KB] [baud]   defaults: build 32 115200
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kb=${2:-32}
baud=${3:-115200}
bin=$build/bin
work=$(mktemp -d "$build/bench-several.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/fw.bin" "$kb" <<'PY'
import random, struct, sys
random.seed(7)
size = int(sys.argv[2]) * 1024
vectors = struct.pack('<8I', 0x10008000, 0xC1, 0xC5, 0xC9, 0xCD, 0xD1, 0xD5, 0)
open(sys.argv[1], 'wb').write(vectors + bytes(random.randrange(256) for _ in range(size - 32)))
PY
"$bin/imagepack" pack --binary "$work/fw.bin" --address 0 -o "$work/fw.img" >/dev/null
printf '[config]\r\nbps=%s\r\n' "$baud" > "$work/system_config.ini"

# Starts n paced simulators in their bootloader; their terminals in $devices.
start_sims() {
  local n=$1 list=() fd pty
  for ((i = 0; i < n; i++)); do
    exec {fd}< <("$bin/plcsim" --start bootloader --baud "$baud")
    pids+=($!)
    read -r -u "$fd" pty
    list+=("$pty")
  done
  devices=$(IFS=,; echo "${list[*]}")
}

run() {
  local start end
  start=$(date +%s.%N)
  "$bin/flashupdate-cli" --folder "$work" --device "$devices" --isp-command off --image fw.img \
    --report "$work/report.jsonl" >"$work/out.log" 2>&1 || { cat "$work/out.log"; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }' 
}

echo "image ${kb} KB, ${baud} baud, load: $(cut -d' ' -f1-3 /proc/loadavg)"
start_sims 1
one=$(run)
echo "one PLC:   ${one} s"
start_sims 4
four=$(run)
echo "four PLCs: ${four} s"
echo "ratio four/one: $(awk -v a="$one" -v b="$four" 'BEGIN { printf "%.3f", b / a }')"
echo "report rows of the four-PLC run: $(grep -c '"result":"success"' "$work/report.jsonl") successes of $(wc -l < "$work/report.jsonl") rows (both runs)"
