#!/usr/bin/env bash
# What the hardening flags cost: the programs built as before (KIT_HARDEN=OFF:
# Linux -static, no stack protector, no fortified calls; Windows no stack
# protector, no fortified calls) beside the hardened build, side by side in
# one run, as ratios; the Windows programs under wine, whose own start-up
# dwarfs a program's, so that their start shows mostly wine and termcalc's
# 100,000 queries the hot loop. Run by tools/bench.sh, which builds the
# hardened Linux programs and makes the inputs.
# Usage: bench/hardening.sh HARDENED_BIN DATA_DIR JSON_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
after=$1 data=$2 json=$3
cmake -S . -B build-bench-unhardened -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF -DKIT_HARDEN=OFF >/dev/null
cmake --build build-bench-unhardened -j2 --target termcalc labelcheck hello >/dev/null
before="$PWD/build-bench-unhardened/bin"
for harden in ON OFF; do
    cmake -S . -B "build-bench-windows-$harden" --toolchain "$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DKIT_TESTS=OFF -DKIT_HARDEN=$harden >/dev/null
    cmake --build "build-bench-windows-$harden" -j2 --target termcalc hello >/dev/null
done
export WINEPREFIX="$PWD/build-bench-windows-ON/wine-prefix" WINEDEBUG=-all
tools/wine-prefix.sh "$WINEPREFIX" >/dev/null
wine=/usr/lib/wine/wine64

reports=()
# termcalc NAME BEFORE AFTER: each query stream, before beside hardened.
termcalc() {
    local stream in
    for stream in random 498 small; do
        in="$data/termcalc-$stream.txt"
        hyperfine --warmup 1 --runs 10 --export-json "$json/hardening-$1-$stream.json" \
            -n "$1, before < termcalc-$stream.txt" "$2 < $in" \
            -n "$1, hardened < termcalc-$stream.txt" "$3 < $in" >/dev/null
        reports+=("$json/hardening-$1-$stream.json")
    done
}
# start NAME RUNS BEFORE AFTER: one start of hello, before beside hardened.
# A static-pie program relocates itself before main.
start() {
    hyperfine -N --warmup 5 --runs "$2" --export-json "$json/hardening-$1.json" \
        -n "$1, before" "$3" -n "$1, hardened" "$4" >/dev/null
    reports+=("$json/hardening-$1.json")
}

termcalc termcalc "$before/termcalc" "$after/termcalc"
for dir in line-100mb line-100mb-letters largest; do
    (cd "$data/$dir" && hyperfine -N -i --warmup 2 --runs 20 --export-json "$json/hardening-labelcheck-$dir.json" \
        -n "labelcheck, before (in $dir)" "$before/labelcheck" \
        -n "labelcheck, hardened (in $dir)" "$after/labelcheck" >/dev/null)
    reports+=("$json/hardening-labelcheck-$dir.json")
done
start hello 500 "$before/hello" "$after/hello"
linux=("${reports[@]}")
reports=()
termcalc termcalc.exe "$wine $PWD/build-bench-windows-OFF/bin/termcalc.exe" "$wine $PWD/build-bench-windows-ON/bin/termcalc.exe"
start hello.exe 50 "$wine $PWD/build-bench-windows-OFF/bin/hello.exe" "$wine $PWD/build-bench-windows-ON/bin/hello.exe"

python3 bench/report.py "hardening: each program as before beside the hardened one" "${linux[@]}"
python3 bench/user_time.py "hardening: mean user CPU time per run, hardened against before" "${linux[@]}"
python3 bench/report.py "Windows hardening, under wine: each program as before beside the hardened one" "${reports[@]}"
python3 bench/user_time.py "Windows hardening, under wine: mean user CPU time per run" "${reports[@]}"
