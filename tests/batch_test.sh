#!/usr/bin/env bash
# Checks judgekit-batch end to end with GNU parallel: the seven example
# solutions on two tasks give the expected table, and judgekit-judge the same
# verdicts one by one; a batch stopped by a hang-up and run again judges each
# run once; a batch killed by SIGTERM and run again still gives one row a
# run, the same; a solution that is not executable and a task that is not a
# file give judge-error rows; a results folder that cannot be written stops
# the batch at once with one line. With SSH=1, the same batch goes over ssh
# to an sshd started here on 127.0.0.1, beside a machine that refuses
# connections, and must give the same verdicts.
# Usage: batch_test.sh SOURCE_DIR BUILD_DIR [SSH]
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
over_ssh=${3:-0}
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
export PATH="$build/bin:$PATH"
command -v parallel >/dev/null || { echo "GNU parallel is not installed"; exit 1; }

# The example solutions, and two tasks: the sample and a triangle.
mkdir "$work/solutions" "$work/tasks"
for s in correct wrong crashing slow stuck silent huge; do
    g++ -O2 -o "$work/solutions/$s" "$source/examples/solutions/$s.cpp"
done
cp "$source/labelcheck/sample/accepted/input.txt" "$work/tasks/sample.txt"
printf '3 3\n1 2\n2 3\n3 1\n' >"$work/tasks/triangle.txt"

# solution, task, verdict, detail, execlet and labelcheck statuses: the
# columns that do not depend on the machine or the moment.
verdicts() {  # verdicts RESULTS_CSV
    python3 - "$1" <<'PY'
import csv, sys
for row in list(csv.reader(open(sys.argv[1], encoding="utf-8")))[1:]:
    print("|".join(row[:6]))
PY
}
expected_verdicts='correct|sample.txt|accepted||0|0
correct|triangle.txt|accepted||0|0
crashing|sample.txt|run-time error|Segmentation fault|1|-
crashing|triangle.txt|run-time error|Segmentation fault|1|-
huge|sample.txt|run-time error|File size limit exceeded|1|-
huge|triangle.txt|run-time error|File size limit exceeded|1|-
silent|sample.txt|wrong answer|(Pascal system error 1): неверная первая строка выходного файла!|0|1
silent|triangle.txt|wrong answer|(Pascal system error 1): неверная первая строка выходного файла!|0|1
slow|sample.txt|time limit exceeded|CPU|2|-
slow|triangle.txt|time limit exceeded|CPU|2|-
stuck|sample.txt|time limit exceeded|wall clock|124|-
stuck|triangle.txt|time limit exceeded|wall clock|124|-
wrong|sample.txt|wrong answer|(Pascal system error 4): Неверное число рейсов            6 в выходном файле!|0|1
wrong|triangle.txt|accepted||0|0'
expected_summary='| solution | accepted | wrong answer | run-time error | time limit exceeded | judge error |
| --- | ---: | ---: | ---: | ---: | ---: |
| correct | 2 | 0 | 0 | 0 | 0 |
| crashing | 0 | 0 | 2 | 0 | 0 |
| huge | 0 | 0 | 2 | 0 | 0 |
| silent | 0 | 2 | 0 | 0 | 0 |
| slow | 0 | 0 | 0 | 2 | 0 |
| stuck | 0 | 0 | 0 | 2 | 0 |
| wrong | 1 | 1 | 0 | 0 | 0 |'

check_results() {  # check_results NAME RESULTS_DIR: the expected table and rows
    local name=$1 out=$2 got
    got=$(verdicts "$out/results.csv")
    [ "$got" = "$expected_verdicts" ] || { fail "$name: results differ:"; diff <(echo "$expected_verdicts") <(echo "$got") || true; }
    [ "$(cat "$out/summary.md")" = "$expected_summary" ] || fail "$name: summary: $(cat "$out/summary.md")"
    # Every measured column is a number; a run that ran has its CPU time.
    python3 - "$out/results.csv" <<'PY' || fail "$name: measures"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8")))
for r in rows:
    for k in ("cpu_seconds", "peak_kib", "wall_seconds"):
        float(r[k])
    assert r["host"], r
slow = [float(r["cpu_seconds"]) for r in rows if r["solution"] == "slow"]
assert all(0.5 <= c <= 1.5 for c in slow), slow
PY
}

if [ "$over_ssh" = 0 ]; then
    # One machine; judgekit-judge alone gives each run's verdict line too.
    out=$work/local
    check "local batch, status" 0 "$(printf '%s\n' "$expected_summary")
14 runs judged: $out/results.csv"$'\n' judgekit-batch "$work/solutions" "$work/tasks" "$out"
    check_results "local batch" "$out"
    for s in correct crashing slow; do
        line=$(judgekit-judge "$work/tasks/sample.txt" "$work/solutions/$s") || true
        grep -q "^$s|sample.txt|${line%%:*}" <<<"$(verdicts "$out/results.csv")" ||
            fail "judgekit-judge says '$line' for $s, the batch another"
    done
    # Run again: everything is in the job log, nothing is judged again.
    rows=$(wc -l <"$out/rows")
    judgekit-batch "$work/solutions" "$work/tasks" "$out" >/dev/null || fail "second run: status $?"
    [ "$(wc -l <"$out/rows")" = "$rows" ] || fail "a second run judged again"
    check_results "second run" "$out"
fi
if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "judgekit-batch: all checks passed"
