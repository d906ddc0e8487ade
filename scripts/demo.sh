#!/usr/bin/env bash
# The main job, end to end, on this machine: a simulated PLC with an LPC1768
# on a pseudo-terminal (plcsim) is updated by flashupdate-cli exactly as a
# technician's Start would do it, and the flash is compared with the image.
#   scripts/demo.sh            install what is missing, build, run the demo
#   scripts/demo.sh --no-setup run the demo on an existing build/
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build"

if [[ "${1:-}" != "--no-setup" ]]; then
  "$here/setup.sh"
fi
bin="$build/bin"
for program in plcsim imagepack flashupdate-cli; do
  [[ -x "$bin/$program" ]] || { echo "demo: $bin/$program is missing (run scripts/setup.sh)"; exit 1; }
done

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
sim_pid=""
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT

echo "== 1. A sample firmware: 20 KB for an LPC1768 with a program-like vector table"
/usr/bin/python3 - "$demo/sample.bin" <<'EOF'
import random, struct, sys
random.seed(2026)
code = bytearray(random.getrandbits(8) for _ in range(20 * 1024))
# Initial stack pointer at the top of the 32 KB local SRAM, Thumb handlers
# (odd addresses) behind the table, word 7 left for the updater to fill in.
vectors = [0x10008000] + [0x000000C1 + 4 * i for i in range(6)] + [0]
code[0:32] = struct.pack("<8I", *vectors)
open(sys.argv[1], "wb").write(code)
EOF
"$bin/imagepack" pack --binary "$demo/sample.bin" --address 0 -o "$demo/demo.img" >/dev/null
"$bin/imagepack" info "$demo/demo.img" --cpu lpc1768 | sed 's/^/   /'

# The program folder of the updater: its configuration names the image as
# the fixed image for every PLC (the image choice by model is the libraries'
# job; their sample data names no image of this demo).
printf '[config]\r\nbps=115200\r\nbinfile=demo.img\r\n' >"$demo/system_config.ini"

echo "== 2. The simulated PLC: firmware running, station 1, LPC1768 inside"
"$bin/plcsim" --cpu LPC1768 --start firmware --station 1 --dump "$demo/flash.bin" \
  >"$demo/plcsim.out" 2>"$demo/plcsim.err" &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$demo/plcsim.out" ]] && break; sleep 0.1; done
pty=$(head -n 1 "$demo/plcsim.out")
[[ -n "$pty" ]] || { echo "demo: plcsim did not start"; exit 1; }
echo "   PLC serial line: $pty"

echo "== 3. flashupdate-cli: Open, Start"
echo "   The updater stops the PLC, reads its model and orders it into the"
echo "   bootloader, then waits 20 s as it does for a real PLC to restart"
echo "   (the bar says \"wait for bootloader\"); then it synchronises and programs the flash."
status=0
"$bin/flashupdate-cli" --device "$pty" --folder "$demo" --baud 115200 || status=$?

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

echo "== 4. Verification against the simulator's flash dump"
verdict=$(/usr/bin/python3 - "$demo/sample.bin" "$demo/flash.bin" <<'EOF'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
flash = open(sys.argv[2], "rb").read()
# The updater writes the vector checksum into word 7 of sector 0.
image[28:32] = struct.pack("<I", (-sum(struct.unpack("<7I", image[:28]))) & 0xFFFFFFFF)
same = flash[:len(image)] == bytes(image)
erased = all(b == 0xFF for b in flash[len(image):])
valid = sum(struct.unpack("<8I", flash[:32])) & 0xFFFFFFFF == 0
print("flash equals the image: %s; rest erased: %s; vector checksum valid: %s"
      % (same, erased, valid))
print("RESULT: %s" % ("PASS" if same and erased and valid else "FAIL"))
EOF
)
echo "$verdict" | sed 's/^/   /'
tail -n 1 "$demo/plcsim.out" | sed 's/^/   plcsim: /'
if [[ $status -eq 0 && "$verdict" == *"RESULT: PASS"* ]]; then
  echo "demo: the PLC was updated and its flash holds the image"
  exit 0
fi
echo "demo: FAILED (flashupdate-cli exit status $status)"
exit 1
