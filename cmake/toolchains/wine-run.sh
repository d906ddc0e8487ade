#!/bin/sh
# Runs a Windows program under Wine in the build folder's own prefix:
#   wine-run.sh <wine|wine64> program.exe [args...]
# WINEPREFIX may be set by the caller; otherwise <build>/wineprefix, where the
# build folder is the one holding CMakeCache.txt above the program.
loader=$1
shift
if [ -z "$WINEPREFIX" ]; then
    dir=$(dirname "$(readlink -f "$1")")
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ "$dir" = / ] && dir=$(pwd)
    WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX
# x86 programs run in a 32-bit prefix with wine32's loader, x64 programs in a
# 64-bit prefix with wine64's.
case $loader in
    wine64) export WINEARCH=${WINEARCH:-win64}; loader=/usr/lib/wine/wine64 ;;
    *) export WINEARCH=${WINEARCH:-win32}; loader=/usr/bin/wine ;;
esac
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# First use: create the prefix once (serialised for parallel tests). The
# mark is written only after wineboot and its server have finished: the
# registry files appear while wineboot still works (the server saves them
# every 30 s), and a test started on a half-made prefix can fail at random.
ready="$WINEPREFIX.ready"
if [ ! -f "$ready" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$ready" ]; then
            wineboot -i >/dev/null 2>&1
            wineserver -w
            : >"$ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# A server that stays up through the short gaps between test programs. With
# Wine's default 3 seconds, a program that connects just as the idle server
# exits dies at start with "recvmsg: Connection reset by peer"; on a busy
# machine ctest can leave such a gap. This one ends a minute after its last
# program. When it is new, a first program with no output starts Wine's
# service processes, which live as long as the server: started by a test
# they would hold its output open for that long. Where a server already
# runs, `wineserver -p60` only fails.
(
    flock 8
    if wineserver -p60 </dev/null >/dev/null 2>&1 8>&-; then
        "$loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 8>&- || true
    fi
) 8>"$WINEPREFIX.server.lock"
exec "$loader" "$@"
