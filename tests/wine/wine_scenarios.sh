#!/bin/bash
# Wine scenarios of the Windows build against the Linux device simulator:
#   wine_scenarios.sh serial TEST_WINE_EXE   both serial ports, Win32 comm API
#   wine_scenarios.sh update                 flashupdate-cli.exe flashes plcsim
#   wine_scenarios.sh several                two PLCs at once, traceview.exe serving
#   wine_scenarios.sh screenshot             the dialog under Xvfb, saved as PNG
#   wine_scenarios.sh handover               McuUpdate -> flag file ->
#                                            Update_TAM.exe -> flag file deleted
#   wine_scenarios.sh signed                 require_signature=yes: only an image
#                                            signed by the plant's key is written
# Environment (set by the cross build's ctest): FU_EMULATOR, FU_PLCSIM,
# FU_WIN_BIN, FU_HOSTS, FU_WINEPREFIX, FU_OUT, FU_SOURCE_DIR, FU_ARCH.
# A plcsim terminal becomes COM port N through $WINEPREFIX/dosdevices/comN.
set -euo pipefail
mode=$1
shift
export WINEPREFIX=$FU_WINEPREFIX WINEDEBUG=-all
read -r -a emu <<<"$FU_EMULATOR"
py=/usr/bin/python3
out=$FU_OUT/$mode
rm -rf "$out"
mkdir -p "$out"
pids=()
links=()
gui=0
cleanup() {
    # Wine's desktop process keeps the display it was started on: end every
    # process of the prefix before that display goes away.
    if [ $gui = 1 ]; then wineserver -k 2>/dev/null || true; fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for link in "${links[@]}"; do rm -f "$link"; done
}
trap cleanup EXIT

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# The prefix exists before COM links go into it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then "${emu[@]}" "$FU_WIN_BIN/imagepack.exe" --help >/dev/null 2>&1 || true; fi

# start_sim COM NAME plcsim-options...: plcsim on a terminal mapped to COM.
start_sim() {
    local com=$1 name=$2
    shift 2
    "$FU_PLCSIM" --dump "$out/$name.dump" "$@" >"$out/$name.out" 2>"$out/$name.err" &
    pids+=($!)
    eval "sim_$name=$!"
    for _ in $(seq 300); do
        [ -s "$out/$name.out" ] && break
        sleep 0.1
    done
    local pty
    pty=$(head -n1 "$out/$name.out")
    [ -c "$pty" ] || fail "plcsim gave no terminal"
    ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$com"
    links+=("$WINEPREFIX/dosdevices/com$com")
}

# stop_sim NAME: ends plcsim so it writes its flash dump.
stop_sim() {
    local pid
    pid=$(eval echo "\$sim_$1")
    kill -TERM "$pid"
    wait "$pid" || true
}

# make_image FOLDER FILE: a 6000-byte firmware packed by imagepack.exe.
make_image() {
    $py -c "import random,sys; r=random.Random(11); open(sys.argv[1],'wb').write(bytes(r.randrange(256) for _ in range(6000)))" "$1/fw.bin"
    "${emu[@]}" "$FU_WIN_BIN/imagepack.exe" pack --binary "$(winpath "$1/fw.bin")" --address 0 \
        -o "$(winpath "$1/$2")" --seed 7 >"$out/imagepack.log" 2>&1 || fail "imagepack.exe failed"
}

# check_flash NAME FOLDER: the dump holds the firmware (vector checksum word
# filled in by the updater) and nothing behind it.
check_flash() {
    grep -q "vector checksum: valid" "$out/$1.out" || fail "$1: vector checksum not valid"
    $py - "$2/fw.bin" "$out/$1.dump" <<'PY' || fail "$1: flash differs from the image"
import sys
fw = open(sys.argv[1], 'rb').read()
dump = open(sys.argv[2], 'rb').read()
ok = dump[:0x1C] == fw[:0x1C] and dump[0x20:len(fw)] == fw[0x20:]
ok = ok and all(b == 0xFF for b in dump[len(fw):])
sys.exit(0 if ok else 1)
PY
}

case $mode in
serial)
    start_sim 5 fast --start bootloader
    start_sim 6 slow --start bootloader
    FU_WINE_COM_FAST=5 FU_WINE_COM_SLOW=6 "${emu[@]}" "$1" --gtest_filter='Ports/WineSerial.*'
    ;;
update)
    for port in fast slow; do
        ws=$out/ws-$port
        mkdir -p "$ws"
        make_image "$ws" fw.img
        if [ $port = slow ]; then printf '[config]\r\ncomm_fast=no\r\n' >"$ws/system_config.ini"; fi
        start_sim 7 "$port" --cpu LPC1768 --start bootloader
        "${emu[@]}" "$FU_WIN_BIN/flashupdate-cli.exe" --port 7 --folder "$(winpath "$ws")\\" \
            --isp-command off --image fw.img --max-seconds 600 >"$out/cli-$port.log" 2>&1 ||
            { cat "$out/cli-$port.log"; fail "flashupdate-cli.exe ($port port) failed"; }
        grep -q "Update Succeed" "$out/cli-$port.log" || fail "no success message ($port port)"
        stop_sim "$port"
        check_flash "$port" "$ws"
        echo "update through the $port port: flash equals the image"
    done
    ;;
several)
    # Two PLCs at once through flashupdate-cli.exe, one child process each,
    # while traceview.exe serves the trace pipe and keeps the first updater's lines.
    ws=$out/ws
    mkdir -p "$ws"
    make_image "$ws" fw.img
    "${emu[@]}" "$FU_WIN_BIN/traceview.exe" --once --output "$(winpath "$out/trace.log")" \
        >"$out/traceview.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do grep -q "serving" "$out/traceview.log" 2>/dev/null && break; sleep 0.1; done
    grep -q "serving" "$out/traceview.log" || fail "traceview.exe did not start: $(cat "$out/traceview.log")"
    start_sim 5 a --cpu LPC1768 --start bootloader
    start_sim 6 b --cpu LPC1768 --start bootloader
    "${emu[@]}" "$FU_WIN_BIN/flashupdate-cli.exe" --port 5,6 --folder "$(winpath "$ws")\\" \
        --isp-command off --image fw.img --max-seconds 600 --report "$(winpath "$out/report.jsonl")" \
        >"$out/cli.log" 2>&1 || { cat "$out/cli.log"; fail "flashupdate-cli.exe --port 5,6 failed"; }
    [ "$(grep -c '"result":"success"' "$out/report.jsonl")" = 2 ] ||
        fail "report: $(cat "$out/report.jsonl")"
    for _ in $(seq 300); do grep -q "updater disconnected" "$out/trace.log" 2>/dev/null && break; sleep 0.1; done
    grep -Eq '^[0-9:.]{12} #1 CompareCPUID: ID = 0x26013F37' "$out/trace.log" ||
        fail "no stamped CPU line in the trace: $(head -5 "$out/trace.log")"
    stop_sim a
    stop_sim b
    check_flash a "$ws"
    check_flash b "$ws"
    echo "two PLCs at once: both flashes equal the image; traceview.exe stamped the trace"
    ;;
signed)
    # Keys and signatures made by minisign on the host, as a plant makes
    # them; the Windows updater checks them with the plant's key in
    # system_config.ini. A refused image leaves the PLC without a byte.
    ws=$out/ws
    mkdir -p "$ws"
    make_image "$ws" fw.img
    for key in plant foreign; do
        minisign -G -W -f -p "$out/$key.pub" -s "$out/$key.key" >/dev/null || fail "minisign -G"
    done
    id=$(sed -n '1s/^untrusted comment: minisign public key //p' "$out/plant.pub")
    printf '[config]\r\ntrusted_keys=%s\r\nrequire_signature=yes\r\n' \
        "$(sed -n 2p "$out/plant.pub")" >"$ws/system_config.ini"
    for image in unsigned tampered foreign; do cp "$ws/fw.img" "$ws/$image.img"; done
    for image in fw tampered; do
        minisign -S -s "$out/plant.key" -m "$ws/$image.img" >/dev/null || fail "minisign -S"
    done
    minisign -S -s "$out/foreign.key" -m "$ws/foreign.img" >/dev/null || fail "minisign -S"
    # A byte after the last element: the image loads as before, but it is
    # not the file that was signed.
    printf '\0' >>"$ws/tampered.img"
    for image in unsigned tampered foreign; do
        start_sim 7 "$image" --cpu LPC1768 --start bootloader --verbose
        rc=0
        "${emu[@]}" "$FU_WIN_BIN/flashupdate-cli.exe" --port 7 --folder "$(winpath "$ws")\\" \
            --isp-command off --image "$image.img" --max-seconds 120 >"$out/cli-$image.log" 2>&1 ||
            rc=$?
        [ $rc = 3 ] || { cat "$out/cli-$image.log"; fail "$image.img: status $rc, not 3"; }
        grep -q "Image refused: .*$image.img.*Nothing was sent to the PLC." "$out/cli-$image.log" ||
            fail "$image.img: no refusal: $(cat "$out/cli-$image.log")"
        stop_sim "$image"
        if grep -q 'plcsim <- ' "$out/$image.out" "$out/$image.err"; then
            fail "$image.img: the PLC received bytes"
        fi
        echo "$image.img refused before the first byte: $(grep -o 'Image refused: .*' "$out/cli-$image.log")"
    done
    start_sim 7 signed --cpu LPC1768 --start bootloader
    "${emu[@]}" "$FU_WIN_BIN/flashupdate-cli.exe" --port 7 --folder "$(winpath "$ws")\\" \
        --isp-command off --image fw.img --max-seconds 600 --report "$(winpath "$out/report.jsonl")" \
        >"$out/cli-signed.log" 2>&1 || { cat "$out/cli-signed.log"; fail "the signed image failed"; }
    grep -q "\"image_signer\":\"$id\"" "$out/report.jsonl" ||
        fail "report does not name key $id: $(cat "$out/report.jsonl")"
    stop_sim signed
    check_flash signed "$ws"
    echo "signed by key $id: written, flash equals the image"
    ;;
screenshot | handover)
    # A fresh Wine session on this display (no desktop process left over
    # from a display that is gone).
    gui=1
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    # Xvfb picks a free display number itself.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do [ -s "$out/display" ] && break; sleep 0.1; done
    [ -s "$out/display" ] || fail "Xvfb did not start"
    export DISPLAY=:$(head -n1 "$out/display")
    for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    ws=$out/ws
    mkdir -p "$ws"
    cp "$FU_WIN_BIN"/FlashUpdate.exe "$FU_WIN_BIN"/CodeBook.dll "$FU_WIN_BIN"/ZANUpdate.dll "$ws/"
    cp "$FU_WIN_BIN"/FlashUpdate.exe "$ws/Update_TAM.exe"
    # wait_window NAME SECONDS: id of the first visible window named NAME.
    wait_window() {
        for _ in $(seq $(($2 * 10))); do
            id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 0.1
        done
        return 1
    }
    if [ "$mode" = screenshot ]; then
        start_sim 3 shot --start bootloader
        # In a Wine desktop, so that the caption is drawn as Windows draws it.
        (cd "$ws" && exec "${emu[@]}" explorer /desktop=FlashUpdate,540x280 FlashUpdate.exe) \
            >"$out/flashupdate.log" 2>&1 &
        app=$!
        pids+=($app)
        win=$(wait_window 'FlashUpdate - Wine desktop' 120) || fail "the dialog did not appear"
        sleep 3  # let Wine finish painting
        shot=$FU_OUT/FlashUpdate-$FU_ARCH.png
        import -window "$win" "$shot"
        # A click on an empty spot of the dialog gives it the keyboard; Escape
        # then ends it as "Exit" does.
        xdotool mousemove --window "$win" 200 160 click 1 sleep 0.5 key Escape
        for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
        kill -0 $app 2>/dev/null && fail "Escape did not end the dialog"
        echo "screenshot: $shot"
    else
        make_image "$ws" zan18acru.bin
        start_sim 4 plc --cpu LPC1768 --start firmware --model-name ZAN-18AC-R-U
        "${emu[@]}" "$FU_HOSTS/mcu_update_host.exe" "$(winpath "$ws")" ZAN-18AC-R-U 10 1 4 115200 \
            >"$out/host.log" 2>&1 || fail "the host program failed: $(cat "$out/host.log")"
        grep -q "IsNeedMcuUpdate=1" "$out/host.log" || fail "IsNeedMcuUpdate did not ask for an update"
        grep -q "McuUpdate=1" "$out/host.log" || fail "McuUpdate failed"
        grep -q "Update_TAM.exe running" "$out/host.log" || fail "Update_TAM.exe was not started"
        [ -f "$ws/quil2.bin.flg" ] || fail "no flag file after McuUpdate"
        # The unattended run: PLC frames, the 20-second pause, programming.
        box=$(wait_window OK 300) || {
            import -window root "$out/no-success-box.png"
            fail "no success box (screen in $out/no-success-box.png)"
        }
        import -window root "$FU_OUT/handover-success-$FU_ARCH.png"
        xdotool key --window "$box" Return
        for _ in $(seq 300); do pgrep -f 'Update_TAM.exe' >/dev/null || break; sleep 0.1; done
        pgrep -f 'Update_TAM.exe' >/dev/null && fail "Update_TAM.exe did not quit"
        [ -f "$ws/quil2.bin.flg" ] && fail "the flag file was not deleted"
        stop_sim plc
        check_flash plc "$ws"
        echo "hand-over: flash equals the image, flag file deleted"
    fi
    ;;
*)
    fail "unknown scenario $mode"
    ;;
esac
echo "scenario $mode: passed"
