#!/usr/bin/env bash
# Fault soak: N updates by flashupdate-cli against plcsim, each with faults
# chosen at random, and each run classified:
#   success       the updater reported success and the whole flash is right:
#                 the image, erased flash beyond it, a valid vector checksum
#   clean-fail    the updater reported a failure and ended
#   no-message    the updater ended without success or a failure message
#   WRONG-FLASH   the updater reported success but the flash is not right
#   NO-END        the updater was still running at the bound and was killed
#   BROKEN-START  after a power cut during programming the chip powered up
#                 into a half-written firmware instead of its bootloader
#   scripts/soak.sh N [--flip-rate R] [--bound S] [--seed K] [--out DIR] [--net rfc2217|raw]
# The simulated PLC starts with its old firmware in the flash (plcsim's
# default), in its bootloader. Half the runs use --verify. Every run's
# replies are split at random bytes. Without --flip-rate every run draws its
# own mix: RESEND at random checksums, stray noise bytes, flipped bytes in the
# replies, a cable pulled at a random byte, a device that sends random bytes
# without end from a random byte on, or a power cut during programming
# followed by the repeat attempt (the technician powers the PLC off and on
# and presses Start again). With --flip-rate R the only other fault is
# flipped reply bytes at rate R.
# With --net the updater reaches each simulated PLC through ser2net on the
# loopback, over RFC 2217 or raw TCP (a plant's serial server); the faults
# stay in the simulator behind it.
# Each attempt's output and trace stay in DIR/runN for every run that did not
# end in success or a clean failure (for all runs with SOAK_KEEP=1).
# Exit status: 0 when no run is WRONG-FLASH, NO-END or BROKEN-START.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bin=${FU_BIN:-$root/build/bin}
runs=${1:?usage: scripts/soak.sh N [--flip-rate R] [--bound S] [--seed K] [--out DIR] [--net rfc2217|raw]}
shift
flip=""
bound=120
seed=$RANDOM
out="$root/build/soak"
net=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --flip-rate) flip=$2; shift 2 ;;
    --bound) bound=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --net) net=$2; shift 2
           [[ $net == rfc2217 || $net == raw ]] || { echo "soak: --net takes rfc2217 or raw"; exit 2; } ;;
    *) echo "soak: unknown option $1"; exit 2 ;;
  esac
done
for program in plcsim imagepack flashupdate-cli; do
  [[ -x "$bin/$program" ]] || { echo "soak: $bin/$program is missing (build first)"; exit 2; }
done
rm -rf "$out"
mkdir -p "$out"
RANDOM=$seed
log="$out/runs.log"
echo "soak: $runs runs, seed $seed, bound ${bound}s${flip:+, flip rate $flip}${net:+, through ser2net ($net)}" | tee "$log"

# One image per CPU, and the whole flash each must leave: the image, with the
# vector checksum (word 7) the updater puts in on Cortex-M, and erased flash
# after it, where the old firmware was.
/usr/bin/python3 - "$out" <<'PY'
import random, struct, sys
out = sys.argv[1]
sizes = {"LPC1768": 512, "LPC1765": 256, "LPC2364": 128, "LPC1788": 512}
for n, (cpu, kb) in enumerate(sizes.items()):
    rnd = random.Random(100 + n)
    code = bytearray(rnd.getrandbits(8) for _ in range(12 * 1024 + 300))
    if cpu == "LPC2364":
        words = [0xEA00003E] * 8
        words[5] = (-sum(w for i, w in enumerate(words) if i != 5)) & 0xFFFFFFFF
    else:
        words = [0x10008000] + [0x101 + 4 * i for i in range(1, 7)] + [0]
    code[0:32] = struct.pack("<8I", *words)
    code[0x2FC:0x300] = b"\0\0\0\0"
    open(f"{out}/{cpu}.bin", "wb").write(code)
    flash = bytearray(b"\xff" * (kb * 1024))
    flash[0:len(code)] = code
    if cpu != "LPC2364":
        w = struct.unpack("<7I", flash[0:28])
        flash[28:32] = struct.pack("<I", (-sum(w)) & 0xFFFFFFFF)
    open(f"{out}/{cpu}.expected", "wb").write(flash)
PY
for cpu in LPC1768 LPC1765 LPC2364 LPC1788; do
  "$bin/imagepack" pack --binary "$out/$cpu.bin" --address 0 -o "$out/$cpu.img" --seed 1 >/dev/null \
    || { echo "soak: imagepack failed"; exit 2; }
done

declare -A count=([success]=0 [clean-fail]=0 [no-message]=0 [WRONG-FLASH]=0 [NO-END]=0
  [BROKEN-START]=0)
cpus=(LPC1768 LPC1765 LPC2364 LPC1788)
rates=(0 1e-5 1e-4 1e-3)
sim_pid=""
stop_sim() {
  [[ -n "$sim_pid" ]] || return 0
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}
trap stop_sim EXIT

# ser2net in front of the simulator's terminal $1, on a free port of
# 127.0.0.1; sets $device to the URL the updater opens.
net_pid=""
start_ser2net() {
  local port accepter="tcp," scheme="socket"
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  [[ $net == rfc2217 ]] && accepter="telnet(rfc2217),tcp," && scheme="rfc2217"
  printf 'connection: &plc\n  accepter: %s127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n  options:\n    kickolduser: true\n' \
    "$accepter" "$port" "$1" >"$dir/ser2net.yaml"
  ser2net -d -u -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" >"$dir/ser2net.log" 2>&1 &
  net_pid=$!
  # Listening, from the kernel's table: a test connection would make
  # ser2net open the terminal.
  local listen
  listen=$(printf '0100007F:%04X 00000000:0000 0A' "$port")
  for _ in $(seq 200); do grep -q "$listen" /proc/net/tcp && break; sleep 0.05; done
  device="$scheme://127.0.0.1:$port"
}
stop_ser2net() {
  [[ -n "$net_pid" ]] || return 0
  kill "$net_pid" 2>/dev/null
  wait "$net_pid" 2>/dev/null
  net_pid=""
}
trap 'stop_ser2net; stop_sim' EXIT

# Runs the updater once, its trace kept in $dir/$name.trace; prints the
# class of that attempt's end.
attempt() {
  local pty=$1 dir=$2 name=$3
  shift 3
  local status=0 viewer=""
  if [[ -x "$bin/traceview" ]]; then
    TMPDIR="$dir" "$bin/traceview" --output "$dir/$name.trace" --once >/dev/null 2>&1 &
    viewer=$!
    for _ in $(seq 100); do [[ -S "$dir/finchTest" ]] && break; sleep 0.02; done
  fi
  TMPDIR="$dir" timeout -s KILL "$bound" "$bin/flashupdate-cli" --device "$pty" --folder "$dir" \
    --image "$cpu.img" "$@" >"$dir/$name.out" 2>&1 || status=$?
  if [[ -n "$viewer" ]]; then
    kill "$viewer" 2>/dev/null
    wait "$viewer" 2>/dev/null
  fi
  if [[ $status -eq 137 ]]; then
    echo NO-END
  elif grep -q "\] Update Succeed" "$dir/$name.out"; then
    echo success
  elif grep -q "^\[\(ERR\|Error\|FlashUpdate\)\]" "$dir/$name.out"; then
    echo clean-fail
  else
    echo no-message
  fi
}

# The simulator's line on how the chip powered up after the power cut.
power_up() {
  sed -n '/power cut/,$p' "$dir/sim.err" | grep -m 1 "power-up:"
}

# The whole flash after a success: the image and erased flash beyond it, and a
# vector checksum the boot ROM accepts.
flash_right() {
  cmp -s "$dir/flash.bin" "$out/$cpu.expected" && grep -qx "vector checksum: valid" "$dir/sim.out"
}

start=$(date +%s)
for ((run = 1; run <= runs; run++)); do
  dir="$out/run$run"
  mkdir -p "$dir"
  cpu=${cpus[RANDOM % 4]}
  cp "$out/$cpu.img" "$dir/"
  # Replies reach the host in pieces cut at random points in every run, as
  # they do in the field (a CR LF cut between two reads included).
  faults=(--seed "$((RANDOM * 32768 + RANDOM))" --split random --split-pause "$((RANDOM % 3))")
  power_cut=""
  if [[ -n "$flip" ]]; then
    faults+=(--flip-rate "$flip")
  else
    ((RANDOM % 3 == 0)) && faults+=(--resend-chance "$((1 + RANDOM % 20))")
    ((RANDOM % 4 == 0)) && faults+=(--noise-rate 1e-4)
    r=${rates[RANDOM % 4]}
    [[ $r != 0 ]] && faults+=(--flip-rate "$r")
    case $((RANDOM % 10)) in
      0) faults+=(--pull-cable-after "$((1 + RANDOM % 40000))") ;;
      2) faults+=(--babble-after "$((1 + RANDOM % 20000))") ;;
      # 13 copies on the 1 KB-block CPUs, 4 on the LPC2364's 4 KB blocks.
      1) copies=13
         [[ $cpu == LPC2364 ]] && copies=4
         power_cut=$((1 + RANDOM % copies))
         faults+=(--power-cut-at-copy "$power_cut") ;;
    esac
  fi
  "$bin/plcsim" --cpu "$cpu" --start bootloader --dump "$dir/flash.bin" "${faults[@]}" \
    >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [[ -s "$dir/sim.out" ]] && break; sleep 0.05; done
  pty=$(head -n 1 "$dir/sim.out")
  device=$pty
  [[ -n $net ]] && start_ser2net "$pty"
  verify=()
  ((RANDOM % 2)) && verify=(--verify)
  class=$(attempt "$device" "$dir" first --isp-command off "${verify[@]}")
  note=""
  came_back=""
  if grep -q "power cut" "$dir/sim.err"; then
    # The power comes back: with the vector table written last, the boot ROM
    # finds no valid code and the chip stays in its bootloader.
    for _ in $(seq 200); do power_up >/dev/null && break; sleep 0.05; done
    case $(power_up) in
      *"staying in the bootloader"*) came_back=bootloader ;;
      *"starting the firmware"*) came_back=firmware ;;
      *) came_back="no power-up seen" ;;
    esac
    note=" (after the power cut: $came_back"
  fi
  if [[ -n "$power_cut" && $class == clean-fail ]]; then
    note+=", then a repeat attempt"
    # The repeat attempt: the PLC was powered off and on; Start again with
    # the usual first attempt. A chip in its bootloader cannot tell its
    # model, so the image is named (--image, as in every attempt).
    class=$(attempt "$device" "$dir" repeat "${verify[@]}")
  fi
  [[ -n $note ]] && note+=")"
  stop_ser2net
  stop_sim
  if [[ $class == success ]] && ! flash_right; then
    class=WRONG-FLASH
  fi
  if [[ -n $came_back && $came_back != bootloader && $class != WRONG-FLASH && $class != NO-END ]]
  then
    note+=" ending in $class"
    class=BROKEN-START
  fi
  count[$class]=$((count[$class] + 1))
  echo "run $run $cpu ${faults[*]} ${verify[*]} -> $class$note" >>"$log"
  # Kept for a look: the runs that did not end in success or a clean failure.
  [[ $class == success || $class == clean-fail ]] && [[ -z ${SOAK_KEEP:-} ]] && rm -rf "$dir"
  if ((run % 10 == 0 || run == runs)); then
    echo "soak: $run/$runs runs in $(($(date +%s) - start)) s: success ${count[success]}," \
      "clean-fail ${count[clean-fail]}, no-message ${count[no-message]}," \
      "WRONG-FLASH ${count[WRONG-FLASH]}, NO-END ${count[NO-END]}," \
      "BROKEN-START ${count[BROKEN-START]}" | tee -a "$log"
  fi
done
[[ ${count[WRONG-FLASH]} -eq 0 && ${count[NO-END]} -eq 0 && ${count[BROKEN-START]} -eq 0 ]]
