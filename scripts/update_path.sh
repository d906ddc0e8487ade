#!/usr/bin/env bash
# How many of the updater's source files one update runs through. Builds
# flashupdate-cli, plcsim and imagepack with coverage counters into
# build-path/, then:
#   whole update: the demo's update (PLC running its firmware, entered through
#     its frames, fixed image, 115200 Bd) from start to the success message;
#   first byte:   a run on a line nobody answers, stopped by SIGTERM as soon as
#     its first byte reaches the line (the stop adds the interrupt's own files).
# A file (source or header) counts when a function of it ran;
# plcsim, imagepack and the tests are not counted.
#   scripts/update_path.sh [--list]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-path"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=--coverage \
  -DCMAKE_C_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$out" --target flashupdate-cli plcsim imagepack >/dev/null
bin="$out/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"; [[ -n "${sim:-}" ]] && kill "$sim" 2>/dev/null; true' EXIT

# The project's source files (headers too) in which a function ran since the
# counters were last reset (static initialisers do not count): gcov's JSON
# summary of every counter file.
ran_files() {
  find "$out" -name '*.gcda' | while read -r counters; do
    (cd "$(dirname "$counters")" && gcov --json-format --stdout -o . "$counters" 2>/dev/null)
  done | python3 -c '
import json, sys
root = sys.argv[1] + "/"
ran = set()
for line in sys.stdin:
    for f in json.loads(line).get("files", []):
        name = f["file"]
        if not name.startswith(root) or name[len(root):].startswith(("tools/", "tests/", "build")):
            continue
        if any(fn["execution_count"] > 0 and "static_initialization" not in fn["name"]
               and not fn["name"].startswith("_GLOBAL__") for fn in f.get("functions", [])):
            ran.add(name[len(root):])
print("\n".join(sorted(ran)))' "$root"
}
reset_counters() { find "$out" -name '*.gcda' -delete; }

python3 - "$work/sample.bin" <<'PY'
import random, struct, sys
random.seed(2026)
code = bytearray(random.getrandbits(8) for _ in range(20 * 1024))
code[0:32] = struct.pack("<8I", 0x10008000, *[0xC1 + 4 * i for i in range(6)], 0)
open(sys.argv[1], "wb").write(code)
PY
"$bin/imagepack" pack --binary "$work/sample.bin" --address 0 -o "$work/demo.img" >/dev/null
printf '[config]\r\nbps=115200\r\nbinfile=demo.img\r\n' >"$work/system_config.ini"

reset_counters
"$bin/plcsim" --cpu LPC1768 --start firmware --baud 115200 --split random >"$work/sim.out" &
sim=$!
until [[ -s "$work/sim.out" ]]; do sleep 0.1; done
"$bin/flashupdate-cli" -q --device "$(head -n 1 "$work/sim.out")" --folder "$work" --baud 115200
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""
ran_files >"$work/whole"

reset_counters
python3 - "$bin/flashupdate-cli" "$work" <<'PY'
import os, pty, select, signal, subprocess, sys
master, slave = pty.openpty()
cli = subprocess.Popen([sys.argv[1], "-q", "--device", os.ttyname(slave), "--folder", sys.argv[2],
                        "--baud", "115200"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
while not select.select([master], [], [], 30)[0]:
    pass
os.read(master, 1)
cli.send_signal(signal.SIGTERM)
cli.wait()
PY
ran_files >"$work/first"

echo "source files of the updater run, to the first byte on the line: $(wc -l <"$work/first")"
echo "source files of the updater run, whole update:                  $(wc -l <"$work/whole")"
if [[ "${1:-}" == "--list" ]]; then
  echo "== to the first byte"; sed 's/^/  /' "$work/first"
  echo "== whole update"; sed 's/^/  /' "$work/whole"
fi
