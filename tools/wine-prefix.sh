#!/usr/bin/env bash
# Makes the wine prefix that the Windows programs are run in by the tests and
# the demo, so that no prefix left on the machine (~/.wine or any other) plays
# a part. Safe to run again: an existing prefix is only checked and set again.
# Usage: tools/wine-prefix.sh PREFIX
#
# Wine answers an unhandled exception by starting the debugger named under
# AeDebug, whose crash dump lands in the program's standard output. Named
# after a program that does not exist, no debugger starts: the program ends
# at once with its exception code, and wine writes one line to standard error.
set -euo pipefail
prefix=$1
mkdir -p "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=-all
# No display (CI), and no offer to fetch the .NET and HTML engines.
export DISPLAY= WAYLAND_DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
debugger='C:\no-debugger\none.exe'

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init </dev/null >"$WINEPREFIX/wineboot.log" 2>&1 || {
        echo "wine-prefix: wineboot failed in $WINEPREFIX:" >&2
        cat "$WINEPREFIX/wineboot.log" >&2
        exit 1
    }
fi
"$wine" reg add "$aedebug" /v Debugger /t REG_SZ /d "$debugger" /f </dev/null >/dev/null 2>&1
# Some tests run under code page 932, which wine takes from LANG: its first
# run under a locale the prefix has not met sets that locale up, slowly on a
# loaded machine. Done here once, so that no test's time goes to it.
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || {
    echo "wine-prefix: wine cannot run under code page 932 in $WINEPREFIX" >&2
    exit 1
}
# Written to disk when the wineserver ends; later runs then start from it.
"$wineserver" -w
if ! "$wine" reg query "$aedebug" /v Debugger </dev/null 2>/dev/null | grep -qF "$debugger"; then
    echo "wine-prefix: could not set the AeDebug debugger in $WINEPREFIX" >&2
    exit 1
fi
