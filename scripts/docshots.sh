#!/usr/bin/env bash
# Renews the manual's screenshots: runs the GUI tests that take them (under
# Xvfb, against plcsim) and copies the pictures into docs/images/.
#   scripts/docshots.sh [build-dir]     default: build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" -j2 --target test_gui FlashUpdate Update_TAM plcsim imagepack
rm -f "$build"/screenshots/*.png
(cd "$build" && ctest -R 'GuiTest.WindowFollowsDialogTemplate|GuiRunTest.UpdateThroughTheWindow|GuiRunTest.FailedRunShowsTheFailure' \
  --output-on-failure)
mkdir -p "$root/docs/images"
shots=(idle:01-idle port-open:02-port-open update:03-isp-wait programming:04-programming
       success:05-success failed:06-failed)
for pair in "${shots[@]}"; do
  cp "$build/screenshots/${pair%%:*}.png" "$root/docs/images/${pair#*:}.png"
done
ls -l "$root/docs/images"
