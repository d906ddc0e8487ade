#!/usr/bin/env bash
# The Windows deliverables: installs what the cross builds and their Wine
# tests need, cross-builds x64 (build-win64/) and x86 (build-win32/) with
# mingw-w64, runs the test suites under Wine (x64 under wine64, x86 under
# wine32), checks the libraries' export tables and makes the two packages
# build-win64/FlashUpdate-x64.zip and build-win32/FlashUpdate-x86.zip. The
# Wine scenarios drive the Linux build's plcsim (build/bin/plcsim, built
# there when missing).
#   scripts/windows.sh                  everything, both architectures
#   scripts/windows.sh --arch x64       one architecture (x64 or x86)
#   scripts/windows.sh STEP...          only these steps of install, build
#                                       (with the export check), test and
#                                       package (run in that order)
#   scripts/windows.sh --no-install     every step but install
#   scripts/windows.sh --no-tests       every step but test
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
arches=(x64 x86)
steps=()
skip=()
usage="usage: scripts/windows.sh [--arch x64|x86] [--no-install] [--no-tests] [install|build|test|package...]"
while [ $# -gt 0 ]; do
    case $1 in
    --arch)
        [ "${2:-}" = x64 ] || [ "${2:-}" = x86 ] || { echo "$usage" >&2; exit 2; }
        arches=("$2")
        shift ;;
    install | build | test | package) steps+=("$1") ;;
    --no-install) skip+=(install) ;;
    --no-tests) skip+=(test) ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
[ ${#steps[@]} = 0 ] && steps=(install build test package)
wants() {
    local step
    for step in "${skip[@]}"; do [ "$step" = "$1" ] && return 1; done
    for step in "${steps[@]}"; do [ "$step" = "$1" ] && return 0; done
    return 1
}

packages=(wine wine64 wine32:i386 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix xvfb
          xdotool imagemagick zip googletest cmake ninja-build g++ pkg-config libserialport-dev
          python3 nlohmann-json3-dev gcc-arm-none-eabi libunicorn-dev minisign
          autoconf automake libtool make dpkg-dev)
if wants install; then
    missing=()
    for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing ${missing[*]}"
        if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
        apt-get update -q
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
fi

jobs=$(nproc)
host=$root/build
if wants test && [ ! -x "$host/bin/plcsim" ]; then
    # The Linux device simulator the Wine scenarios talk to.
    echo "== plcsim of the Linux build"
    [ -f "$host/CMakeCache.txt" ] || cmake -S "$root" -B "$host" -G Ninja >/dev/null
    cmake --build "$host" -j "$jobs" --target plcsim
fi

status=0
for arch in "${arches[@]}"; do
    if [ $arch = x64 ]; then dir=$root/build-win64 toolchain=mingw-x86_64 target=x86_64-w64-mingw32
    else dir=$root/build-win32 toolchain=mingw-i686 target=i686-w64-mingw32; fi
    objdump=$target-objdump
    if wants build; then
        # The image signatures' library, cross-built once per build tree.
        "$here/sodium_mingw.sh" "$target" "$dir/sodium"
        echo "== cross build $arch in $dir"
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFU_WERROR=ON \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" \
            -DFU_SODIUM_DIR="$dir/sodium" \
            -DFU_HOST_BIN_DIR="$host/bin" >/dev/null
        cmake --build "$dir" -j "$jobs"

        echo "== export tables ($arch)"
        declare -A expected=([CodeBook]="CodeBookToString ModelStringConvertToID"
            [ZANUpdate]="GetIspEraseEnable GetUpdateFileName IsNeedMcuUpdate McuUpdate")
        for dll in CodeBook ZANUpdate; do
            names=$("$objdump" -p "$dir/bin/$dll.dll" |
                sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && NR > 1 {print $NF}')
            echo "$dll.dll: $(echo $names)"
            # Exactly the cdecl exports by plain name: no leading underscore, no @N.
            if [ "$(echo $names | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')" != "${expected[$dll]}" ]; then
                echo "$dll.dll does not export exactly: ${expected[$dll]}" >&2
                status=1
            fi
        done
    fi

    if wants test; then
        echo "== Wine tests ($arch)"
        (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900) || status=1
        WINEPREFIX=$dir/wineprefix wineserver -k 2>/dev/null || true
        echo "screenshots: $(ls "$dir"/wine-out/*.png 2>/dev/null | tr '\n' ' ')"
    fi

    if wants package; then
        echo "== package ($arch)"
        pkg=$dir/package/FlashUpdate-$arch
        rm -rf "$dir/package"
        mkdir -p "$pkg"
        cp "$dir"/bin/{FlashUpdate.exe,Update_TAM.exe,CodeBook.dll,ZANUpdate.dll,imagepack.exe,flashupdate-cli.exe,traceview.exe} "$pkg/"
        cp "$root"/ui/win32/package/{system_config.ini,model_def.ini,readme.txt} "$pkg/"
        # The manual, with its pictures.
        cp "$root"/docs/manual.md "$pkg/"
        cp -r "$root"/docs/images "$pkg/"
        rm -f "$dir/FlashUpdate-$arch.zip"
        (cd "$dir/package" && zip -q -r "$dir/FlashUpdate-$arch.zip" "FlashUpdate-$arch")
        echo "$dir/FlashUpdate-$arch.zip"
    fi
done
exit $status
