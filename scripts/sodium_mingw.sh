#!/usr/bin/env bash
# libsodium for a Windows cross build: Debian's own source package (the
# version, patches included, of the libsodium-dev the Linux build links),
# configured for mingw-w64 as a static library with only the primitives
# the updater uses (--enable-minimal), once per build tree.
#   scripts/sodium_mingw.sh HOST PREFIX
#     HOST    x86_64-w64-mingw32 or i686-w64-mingw32
#     PREFIX  where lib/libsodium.a and include/ go; one already there is kept
# The source is fetched once into build-win-deps/ (shared by both targets,
# under a lock); apt-get source needs a deb-src entry, which is added for the
# Debian archives when missing.
set -euo pipefail
host=$1
prefix=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ -f "$prefix/lib/libsodium.a" ] && exit 0

deps=$root/build-win-deps
mkdir -p "$deps"
exec 9>"$deps/.lock"
flock 9
source_dir=$(find "$deps" -maxdepth 1 -type d -name 'libsodium-*' | head -n1)
if [ -z "$source_dir" ]; then
    if ! apt-get source --print-uris libsodium >/dev/null 2>&1; then
        # Debian's own archives only (Debian 12 lists them in debian.sources;
        # older systems in sources.list).
        echo "== adding deb-src entries of the Debian archives for apt-get source"
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >/etc/apt/sources.list.d/flashupdate-deb-src.sources
        fi
        if [ -f /etc/apt/sources.list ]; then
            sed -n '/debian/s/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list \
                >/etc/apt/sources.list.d/flashupdate-deb-src.list
        fi
        apt-get update -q
    fi
    echo "== libsodium source (apt-get source)"
    (cd "$deps" && apt-get source -q libsodium)
    source_dir=$(find "$deps" -maxdepth 1 -type d -name 'libsodium-*' | head -n1)
fi
# Debian's orig tarball carries no generated configure script.
if [ ! -x "$source_dir/configure" ]; then
    (cd "$source_dir" && ./autogen.sh -s >"$deps/autogen.log" 2>&1) || {
        tail -n 30 "$deps/autogen.log" >&2
        exit 1
    }
fi
flock -u 9

echo "== libsodium for $host"
work=$prefix-build
rm -rf "$work"
mkdir -p "$work"
(cd "$work" &&
    "$source_dir/configure" --host="$host" --prefix="$prefix" --disable-shared --enable-static \
        --enable-minimal --disable-dependency-tracking CC="$host-gcc-posix" >configure.log 2>&1 &&
    make -j "$(nproc)" >make.log 2>&1 && make install >install.log 2>&1) || {
    tail -n 30 "$work"/*.log >&2
    exit 1
}
rm -rf "$work"
