#!/usr/bin/env bash
# What the hardening flags cost: the programs built as before (KIT_HARDEN=OFF:
# -static, no stack protector, no fortified calls, no control-flow markers)
# beside the hardened build, side by side in one run, as ratios. Run by
# tools/bench.sh, which builds the hardened programs and makes the inputs.
# Usage: bench/hardening.sh HARDENED_BIN DATA_DIR JSON_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
after=$1 data=$2 json=$3
cmake -S . -B build-bench-unhardened -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF -DKIT_HARDEN=OFF >/dev/null
cmake --build build-bench-unhardened -j2 --target termcalc labelcheck hello >/dev/null
before="$PWD/build-bench-unhardened/bin"

reports=()
for stream in random 498 small; do
    in="$data/termcalc-$stream.txt"
    hyperfine --warmup 1 --runs 10 --export-json "$json/hardening-termcalc-$stream.json" \
        -n "termcalc, before < termcalc-$stream.txt" "$before/termcalc < $in" \
        -n "termcalc, hardened < termcalc-$stream.txt" "$after/termcalc < $in" >/dev/null
    reports+=("$json/hardening-termcalc-$stream.json")
done
for dir in line-100mb line-100mb-letters largest; do
    (cd "$data/$dir" && hyperfine -N -i --warmup 2 --runs 20 --export-json "$json/hardening-labelcheck-$dir.json" \
        -n "labelcheck, before (in $dir)" "$before/labelcheck" \
        -n "labelcheck, hardened (in $dir)" "$after/labelcheck" >/dev/null)
    reports+=("$json/hardening-labelcheck-$dir.json")
done
# A static-pie program relocates itself before main: the cost of a start.
hyperfine -N --warmup 50 --runs 500 --export-json "$json/hardening-hello.json" \
    -n "hello, before" "$before/hello" -n "hello, hardened" "$after/hello" >/dev/null
reports+=("$json/hardening-hello.json")
python3 bench/report.py "hardening: each program as before beside the hardened one" "${reports[@]}"
# On a loaded machine the wall-clock times above mostly measure the wait for
# a processor; the processor time each run spent in the program's own code
# is steadier.
python3 - "${reports[@]}" <<'PY'
import json, sys
print("\n### hardening: mean user CPU time per run, hardened against before\n")
print("| command | before | hardened | ratio |")
print("| --- | --- | --- | --- |")
for path in sys.argv[1:]:
    before, after = json.load(open(path))["results"]
    print("| `%s` | %.2f ms | %.2f ms | %.2f |" % (after["command"], before["user"] * 1000, after["user"] * 1000,
                                             after["user"] / before["user"]))
PY
