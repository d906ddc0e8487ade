#!/bin/bash
# The Windows build's network ports under Wine, against ser2net on the
# loopback serving the Linux device simulator's terminal:
#   RFC 2217 through a port number mapped by ports\com40 in the program folder,
#   raw TCP through --device socket://127.0.0.1:PORT.
# Each run starts from old firmware in the flash and must leave exactly the
# image. Environment as wine_scenarios.sh (FU_EMULATOR, FU_PLCSIM, FU_WIN_BIN,
# FU_WINEPREFIX, FU_OUT).
set -euo pipefail
export WINEPREFIX=$FU_WINEPREFIX WINEDEBUG=-all
read -r -a emu <<<"$FU_EMULATOR"
py=/usr/bin/python3
out=$FU_OUT/net
rm -rf "$out"
mkdir -p "$out"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
command -v ser2net >/dev/null || fail "ser2net is not installed (scripts/packages.txt)"

if [ ! -f "$WINEPREFIX/system.reg" ]; then "${emu[@]}" "$FU_WIN_BIN/imagepack.exe" --help >/dev/null 2>&1 || true; fi

free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() { $py - "$1" <<'PY'
import sys
want = ":%04X" % int(sys.argv[1])
rows = open("/proc/net/tcp").read().splitlines()[1:]
sys.exit(0 if any(r.split()[1].endswith(want) and r.split()[3] == "0A" for r in rows) else 1)
PY
}

$py -c "import sys; open(sys.argv[1],'wb').write(bytes((i*7+1)&255 for i in range(65536)))" "$out/old.bin"
$py -c "import random,sys; r=random.Random(11); open(sys.argv[1],'wb').write(bytes(r.randrange(256) for _ in range(20000)))" "$out/fw.bin"

for mode in rfc2217 socket; do
    ws=$out/ws-$mode
    mkdir -p "$ws/ports"
    "${emu[@]}" "$FU_WIN_BIN/imagepack.exe" pack --binary "$(winpath "$out/fw.bin")" --address 0 \
        -o "$(winpath "$ws/fw.img")" --seed 7 >"$out/imagepack.log" 2>&1 || fail "imagepack.exe failed"
    "$FU_PLCSIM" --cpu LPC1768 --start bootloader --load "$out/old.bin" --dump "$out/$mode.dump" \
        >"$out/$mode.sim" 2>"$out/$mode.sim.err" &
    sim=$!
    pids+=($sim)
    for _ in $(seq 300); do [ -s "$out/$mode.sim" ] && break; sleep 0.1; done
    pty=$(head -n1 "$out/$mode.sim")
    [ -c "$pty" ] || fail "plcsim gave no terminal"
    port=$(free_port)
    accepter=tcp
    [ $mode = rfc2217 ] && accepter="telnet(rfc2217),tcp"
    printf 'connection: &plc\n  accepter: %s,127.0.0.1,%s\n  connector: serialdev,%s,19200n81,local\n' \
        "$accepter" "$port" "$pty" >"$out/$mode.yaml"
    ser2net -d -u -c "$out/$mode.yaml" -P "$out/$mode.pid" >"$out/$mode.ser2net" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do listening "$port" && break; sleep 0.1; done
    listening "$port" || fail "ser2net does not listen: $(cat "$out/$mode.ser2net")"
    if [ $mode = rfc2217 ]; then
        # Port 40 of the program folder is the network port.
        printf 'rfc2217://127.0.0.1:%s\r\n' "$port" >"$ws/ports/com40"
        target=(--port 40)
    else
        target=(--device "socket://127.0.0.1:$port")
    fi
    "${emu[@]}" "$FU_WIN_BIN/flashupdate-cli.exe" "${target[@]}" --folder "$(winpath "$ws")\\" \
        --isp-command off --image fw.img --baud 115200 --max-seconds 600 >"$out/cli-$mode.log" 2>&1 ||
        { cat "$out/cli-$mode.log"; fail "flashupdate-cli.exe through $mode failed"; }
    grep -q "Update Succeed" "$out/cli-$mode.log" || fail "no success message ($mode)"
    kill -TERM "$sim"
    wait "$sim" || true
    grep -q "vector checksum: valid" "$out/$mode.sim" || fail "$mode: vector checksum not valid"
    $py - "$out/fw.bin" "$out/$mode.dump" <<'PY' || fail "$mode: flash is not the image over erased flash"
import sys
fw = open(sys.argv[1], 'rb').read()
dump = open(sys.argv[2], 'rb').read()
ok = dump[:0x1C] == fw[:0x1C] and dump[0x20:len(fw)] == fw[0x20:]
sys.exit(0 if ok and all(b == 0xFF for b in dump[len(fw):]) else 1)
PY
    echo "$mode: flash equals the image"
done
echo "network ports under Wine: passed"
