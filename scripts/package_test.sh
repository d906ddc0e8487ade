#!/usr/bin/env bash
# Builds the .deb from a build folder, checks it with lintian (no error, no
# warning), unpacks it into a scratch root and runs the installed programs
# from there: flashupdate-cli --help, --list-ports, and a short update of
# plcsim (from the build) with the installed updater.
#   scripts/package_test.sh [build-dir]     default: build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

echo "== package"
(cd "$build" && rm -f flashupdate_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/flashupdate_*.deb)
dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size
dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'

scratch=$(mktemp -d "$build/package-root.XXXXXX")
sim=
cleanup() {
  [[ -n "$sim" ]] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== lintian"
lint=0
lintian --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 || lint=$?
# CI runs as root, which lintian only remarks on.
grep -v "running with root privileges" "$scratch/lintian.txt" || true
[[ $lint == 0 ]] || { echo "FAIL: lintian found errors or warnings (exit $lint)"; exit 1; }

dpkg -x "$deb" "$scratch"
# lintian does not compare the changelog with the package's version.
version=$(dpkg-deb --field "$deb" Version)
zcat "$scratch/usr/share/doc/flashupdate/changelog.gz" >"$scratch/changelog"
[[ $(dpkg-parsechangelog -l "$scratch/changelog" -S Version) == "$version" ]] ||
  { echo "FAIL: package/linux/changelog has no entry for version $version at its top"; exit 1; }
deps=$(dpkg-deb --field "$deb" Depends)
for need in libwxgtk3.2 libserialport0 libstdc++6 libc6; do
  [[ "$deps" == *"$need"* ]] || { echo "FAIL: Depends lacks $need: $deps"; exit 1; }
done

echo "== installed programs"
cli=$scratch/usr/bin/flashupdate-cli
# Whole output to a file first: a reader that stops early would end the
# program with SIGPIPE, which pipefail reports as a failure.
"$cli" --help >"$scratch/cli-help.txt"
head -3 "$scratch/cli-help.txt"
"$scratch/usr/bin/imagepack" --help >/dev/null 2>&1 || true
"$scratch/usr/bin/traceview" --help >"$scratch/traceview-help.txt"
head -1 "$scratch/traceview-help.txt"
"$cli" --list-ports
for f in share/applications/flashupdate.desktop share/pixmaps/flashupdate.xpm \
         share/man/man1/flashupdate-cli.1.gz share/man/man1/imagepack.1.gz \
         share/man/man1/FlashUpdate.1.gz share/man/man1/traceview.1.gz \
         share/doc/flashupdate/manual.md share/doc/flashupdate/copyright \
         share/doc/flashupdate/changelog.gz lib/flashupdate/libCodeBook.so \
         lib/flashupdate/libZANUpdate.so lib/flashupdate/system_config.ini lib/flashupdate/Update_TAM \
         lib/tmpfiles.d/flashupdate.conf; do
  [[ -e "$scratch/usr/$f" ]] || { echo "FAIL: /usr/$f is not installed"; exit 1; }
done

dpkg-deb --info "$deb" postinst | grep -q "systemd-tmpfiles --create flashupdate.conf" ||
  { echo "FAIL: the postinst does not make the lock folder"; exit 1; }

echo "== update through the installed updater"
folder=$scratch/usr/lib/flashupdate
python3 - "$folder/fw.bin" <<'PY'
import random, struct, sys
random.seed(5)
body = bytes(random.randrange(256) for _ in range(4096 - 32))
vectors = struct.pack('<8I', 0x10008000, 0xC1, 0xC5, 0xC9, 0xCD, 0xD1, 0xD5, 0)
open(sys.argv[1], 'wb').write(vectors + body)
PY
"$scratch/usr/bin/imagepack" pack --binary "$folder/fw.bin" --address 0 -o "$folder/fw.img" >/dev/null
exec {simout}< <("$build/bin/plcsim" --start bootloader --dump "$scratch/dump.bin")
sim=$!
read -r -u "$simout" pty
"$cli" --device "$pty" --isp-command off --image fw.img --report "$scratch/report.jsonl" | grep -v "^Update\.\.\.\.\.\. "
cat "$scratch/report.jsonl"
grep -q '"result":"success"' "$scratch/report.jsonl"
echo "PASS: the installed package updated plcsim"
