#!/usr/bin/env bash
# The Windows build's flash time under Wine (a benchmark: figures are printed,
# nothing is asserted). flashupdate-cli.exe updates plcsim, paced at 115200
# on a pseudo-terminal that Wine maps to COM7, with a 64 KB image; printed is
# the time against the line-rate floor (bytes sent / (baud / 10)), as
# flash_bench does for the Linux build.
#   scripts/bench_wine.sh [x64|x86]   needs scripts/windows.sh's cross build
#                                     and the Linux build's plcsim/imagepack
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
arch=${1:-x64}
case $arch in
x64) dir=$root/build-win64 loader=wine64 ;;
x86) dir=$root/build-win32 loader=wine ;;
*) echo "usage: scripts/bench_wine.sh [x64|x86]" >&2; exit 2 ;;
esac
host=$root/build/bin
for f in "$dir/bin/flashupdate-cli.exe" "$host/plcsim" "$host/imagepack"; do
    [ -x "$f" ] || { echo "missing $f: run scripts/windows.sh and the Linux build first" >&2; exit 2; }
done
baud=115200
work=$(mktemp -d)
export WINEPREFIX=$dir/wineprefix
sim=
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -f "$WINEPREFIX/dosdevices/com7"
    rm -rf "$work"
}
trap cleanup EXIT

head -c 65536 /dev/urandom >"$work/fw.bin"
"$host/imagepack" pack --binary "$work/fw.bin" --address 0 -o "$work/fw.img" >/dev/null
"$host/plcsim" --cpu LPC1768 --start bootloader --baud $baud --verbose >"$work/sim.out" \
    2>"$work/sim.log" &
sim=$!
for _ in $(seq 300); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
pty=$(head -n1 "$work/sim.out")
[ -c "$pty" ] || { echo "plcsim gave no terminal" >&2; exit 1; }
# The prefix exists before the COM link goes into it; Wine starts up here,
# outside the timed run.
"$root/cmake/toolchains/wine-run.sh" $loader "$dir/bin/flashupdate-cli.exe" --help >/dev/null 2>&1 || true
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com7"

folder="Z:$(printf '%s' "$work" | tr / '\\')\\"
start=$(date +%s.%N)
status=0
"$root/cmake/toolchains/wine-run.sh" $loader "$dir/bin/flashupdate-cli.exe" --port 7 \
    --folder "$folder" --isp-command off --image fw.img --baud $baud >"$work/cli.log" 2>&1 ||
    status=$?
end=$(date +%s.%N)
kill "$sim" && wait "$sim" 2>/dev/null || true
sim=

# Bytes plcsim received: its log lines "plcsim <- text", a byte outside the
# printable range written <XX>.
python3 - "$work/sim.log" "$start" "$end" "$baud" "$status" "$arch" <<'EOF'
import re, sys
log, start, end, baud, status, arch = sys.argv[1:]
sent = 0
for line in open(log, errors="replace"):
    if line.startswith("plcsim <- "):
        sent += len(re.sub(r"<[0-9A-Fa-f]{2}>", "x", line[10:].rstrip("\n")))
seconds = float(end) - float(start)
floor = sent / (int(baud) / 10)
load = open("/proc/loadavg").read().split()[:3]
print(f"flashupdate-cli.exe ({arch}, Wine) 64 KB at {baud}: "
      f"{'ok' if status == '0' else 'FAILED (exit ' + status + ')'}  sent {sent} bytes  "
      f"floor {floor:.1f} s  time {seconds:.1f} s  ratio {seconds / floor if floor else 0:.3f}  "
      f"(load {' '.join(load)})")
EOF
[ "$status" = 0 ] || { tail -5 "$work/cli.log"; exit 1; }
