#!/usr/bin/env bash
# Benchmarks (not tests): their figures are printed, nothing is asserted.
#   scripts/bench.sh           image load (512 KB) and flash time at line rate:
#                              512 KB at 115200 without and with a 16 ms USB
#                              adapter latency, 64 KB at 9600, 512 KB with the
#                              flash's erase/copy times, 230400 via bps_goto,
#                              512 KB through ser2net on the loopback (RFC 2217
#                              and raw TCP; lpc21isp through socat), peak
#                              memory, and the UART cases (answers two bytes
#                              at a time, 128 KB and 512 KB: local, through
#                              ser2net as the manual says and with its
#                              defaults, behind a 16 ms latency timer)
#                              (about 90 minutes; lpc21isp behind the adapter
#                              latency alone takes about 10 per size)
#   scripts/bench.sh NAME      only the flash cases whose "SIZE KB, name"
#                              contains NAME ("128 KB, UART")
#   scripts/bench.sh --quick   the same with smaller images
# Both also time four PLCs updated at once against one (bench_several.sh) and,
# when scripts/windows.sh has built it, the x64 build under Wine
# (bench_wine.sh: 64 KB at 115200 through a COM port mapping).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
"$here/setup.sh"
bin="$root/build/bin"
echo "== image load"
"$bin/image_load_bench"
echo "== flash time against the line rate (flashupdate-cli and lpc21isp through plcsim)"
"$bin/flash_bench" ${1:+"$1"}
echo "== several PLCs at once: four against one, paced at the line rate"
"$here/bench_several.sh" "$root/build"
if [ -x "$root/build-win64/bin/flashupdate-cli.exe" ]; then
    echo "== the Windows build under Wine"
    "$here/bench_wine.sh" x64
fi
