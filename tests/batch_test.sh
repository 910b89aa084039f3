#!/usr/bin/env bash
# Checks judgekit-batch end to end with GNU parallel: the seven example
# solutions on two tasks give the expected table, boxed and with --no-box,
# and judgekit-judge the same verdicts one by one; each run's files are kept
# under RESULTS/kept; the limits given reach every run and are recorded in
# RESULTS, the same limits written otherwise are the same batch, and other
# limits on the same RESULTS, or a bad limit, stop the batch before any run;
# a batch stopped by SIGHUP, SIGTERM or SIGINT stops before all its runs,
# leaves no folder and no solution behind, and run again judges each run
# once; a solution that is not executable and a task that is not a file give
# judge-error rows; names with spaces at their ends or a |, folders named
# like options, a relative TMPDIR and core locks that are links are judged
# as they are; a results folder that cannot be written or is another
# batch's, a name with a carriage return and a folder of core locks that is
# not the user's alone stop the batch at once with one line. With SSH=1, the
# same batch goes over ssh to an sshd started here on 127.0.0.1, beside a
# machine that refuses connections, and must give the same verdicts, under
# the limits given.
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
# Solutions in Python and Java (a jar behind a line of shell, as
# Correct.java says), for batches here and over ssh.
mkdir -p "$work/languages" "$work/java"
cp "$source/examples/solutions/correct.py" "$work/languages/python"
javac -d "$work/java/classes" "$source/examples/solutions/Correct.java"
jar --create --file "$work/java/correct.jar" --main-class Correct -C "$work/java/classes" .
{ printf '#!/bin/sh\nexec java -jar "$0" "$@"\n'; cat "$work/java/correct.jar"; } >"$work/languages/java"
chmod +x "$work/languages/java"
check_languages() {  # check_languages NAME [BATCH OPTION]...: both accepted on both tasks
    local name=$1 got
    shift
    judgekit-batch "$@" "${limits[@]}" "$work/languages" "$work/tasks" "$work/languages-$name" >/dev/null ||
        fail "$name: Python and Java: status $?"
    got=$(verdicts "$work/languages-$name/results.csv" | cut -d'|' -f1-3)
    [ "$got" = $'java|sample.txt|accepted\njava|triangle.txt|accepted\npython|sample.txt|accepted\npython|triangle.txt|accepted' ] ||
        fail "$name: Python and Java: $got"
}
# Every batch judges under a wall clock of 5 s: the stuck solution's runs
# cost that, not the default 20 s, and on a loaded machine (CI's two busy
# cores) the CPU limit of 1 s still ends the slow one first. A batch
# resumed must give it again.
limits=(--wall-time 5)

# Solutions that only a limit below its default stops, each another one:
# 48 MiB of memory, and six processes at once (each child for 0.1 s); and
# two of the examples, for the CPU time and the file size. The triangle is
# their one task.
mkdir "$work/limited" "$work/triangle"
cp "$work/tasks/triangle.txt" "$work/triangle/"
cp "$work/solutions/slow" "$work/solutions/huge" "$work/limited/"
cat >"$work/big.cpp" <<'CPP'
#include <cstdlib>
#include <fstream>
int main()
{
    const std::size_t size = std::size_t(48) << 20;
    char* memory = static_cast<char*>(std::malloc(size));
    for (std::size_t at = 0; at < size; at += 4096)
        memory[at] = 1;
    std::ofstream("output.txt") << "YES\n1 2 3\n" << (memory[size / 2] == 1 ? "" : "?");
}
CPP
cat >"$work/forks.cpp" <<'CPP'
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
int main()
{
    for (int i = 0; i < 6; ++i) {
        pid_t pid = fork();
        if (pid < 0)
            return 3;
        if (pid == 0) {
            usleep(100000);
            _exit(0);
        }
    }
    while (wait(nullptr) > 0) {
    }
    std::ofstream("output.txt") << "YES\n1 2 3\n";
}
CPP
for s in big forks; do
    g++ -O2 -o "$work/limited/$s" "$work/$s.cpp"
done

# solution, task, verdict, detail, exit code or signal, and the limit that
# ended the run: the columns that do not depend on the machine or the moment.
verdicts() {  # verdicts RESULTS_CSV
    python3 - "$1" <<'PY'
import csv, sys
for row in list(csv.reader(open(sys.argv[1], encoding="utf-8")))[1:]:
    print("|".join(row[:6]))
PY
}
expected_verdicts='correct|sample.txt|accepted||0|none
correct|triangle.txt|accepted||0|none
crashing|sample.txt|run-time error|SIGSEGV|SIGSEGV|none
crashing|triangle.txt|run-time error|SIGSEGV|SIGSEGV|none
huge|sample.txt|output limit exceeded||SIGXFSZ|file-size
huge|triangle.txt|output limit exceeded||SIGXFSZ|file-size
silent|sample.txt|wrong answer|no output.txt (its standard output holds 18 bytes)|0|none
silent|triangle.txt|wrong answer|no output.txt (its standard output holds 10 bytes)|0|none
slow|sample.txt|time limit exceeded|CPU|SIGKILL|cpu-time
slow|triangle.txt|time limit exceeded|CPU|SIGKILL|cpu-time
stuck|sample.txt|time limit exceeded|wall clock|SIGKILL|wall-time
stuck|triangle.txt|time limit exceeded|wall clock|SIGKILL|wall-time
wrong|sample.txt|wrong answer|(Pascal system error 4): Неверное число рейсов            6 в выходном файле!|0|none
wrong|triangle.txt|accepted||0|none'
kinds='| solution | accepted | wrong answer | run-time error | time limit exceeded | memory limit exceeded | output limit exceeded | judge error |
| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |'
expected_summary="$kinds
| correct | 2 | 0 | 0 | 0 | 0 | 0 | 0 |
| crashing | 0 | 0 | 2 | 0 | 0 | 0 | 0 |
| huge | 0 | 0 | 0 | 0 | 0 | 2 | 0 |
| silent | 0 | 2 | 0 | 0 | 0 | 0 | 0 |
| slow | 0 | 0 | 0 | 2 | 0 | 0 | 0 |
| stuck | 0 | 0 | 0 | 2 | 0 | 0 | 0 |
| wrong | 1 | 1 | 0 | 0 | 0 | 0 | 0 |"
# The limits that a boxed batch under "${limits[@]}" records, in the
# judge's one form.
expected_limits='cpu-time=1
wall-time=5
memory=268435456
output-size=1048576
processes=64
box=yes'
header=solution,task,verdict,detail,exit,limit,labelcheck,cpu_seconds,wall_seconds,peak_kib,box,host,solution_sha256,task_sha256

check_results() {  # check_results NAME RESULTS_DIR [none]: the expected table and rows, boxed or unboxed
    local name=$1 out=$2 box=${3:-box} got
    got=$(verdicts "$out/results.csv")
    [ "$got" = "$expected_verdicts" ] || { fail "$name: results differ:"; diff <(echo "$expected_verdicts") <(echo "$got") || true; }
    [ "$(cat "$out/summary.md")" = "$expected_summary" ] || fail "$name: summary: $(cat "$out/summary.md")"
    [ "$(head -n 1 "$out/results.csv")" = "$header" ] || fail "$name: columns: $(head -n 1 "$out/results.csv")"
    # Every measured column is a number; a run that ran has its CPU time,
    # the stuck one the batch's wall clock, not the default; labelcheck
    # judged exactly the answers written in time; the box is a box id, or
    # none unboxed.
    python3 - "$out/results.csv" "$box" <<'PY' || fail "$name: measures"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding="utf-8")))
for r in rows:
    for k in ("cpu_seconds", "peak_kib", "wall_seconds"):
        float(r[k])
    assert r["host"], r
    assert r["box"] == "none" if sys.argv[2] == "none" else r["box"].isdigit(), r
    judged = "0" if r["verdict"] == "accepted" else "1" if r["detail"].startswith("(") else "-"
    assert r["labelcheck"] == judged, r
slow = [float(r["cpu_seconds"]) for r in rows if r["solution"] == "slow"]
assert all(0.5 <= c <= 1.5 for c in slow), slow
stuck = [float(r["wall_seconds"]) for r in rows if r["solution"] == "stuck"]
assert all(4.9 <= w < 15 for w in stuck), stuck
PY
}

# Each limit reaches the runs, here and over ssh: the solutions of limited/
# under limits below the defaults, each ended by its own one, and the
# limits recorded as the judge writes them.
check_limited() {  # check_limited NAME RESULTS_DIR [BATCH OPTION]...
    local name=$1 out=$2 got want
    shift 2
    check "$name: status" 0 "$kinds
| big | 0 | 0 | 0 | 0 | 1 | 0 | 0 |
| forks | 0 | 0 | 1 | 0 | 0 | 0 | 0 |
| huge | 0 | 0 | 0 | 0 | 0 | 1 | 0 |
| slow | 0 | 0 | 0 | 1 | 0 | 0 | 0 |
4 runs judged: $out/results.csv; the page: $out/results.html"$'\n' \
        judgekit-batch "$@" "${limits[@]}" --cpu-time 0.5 --memory=32M --output-size 64K --processes=4 \
        "$work/limited" "$work/triangle" "$out"
    want='big|triangle.txt|memory limit exceeded||SIGKILL|memory
forks|triangle.txt|run-time error|exit code 3 (a fork was refused at the processes limit)|3|processes
huge|triangle.txt|output limit exceeded||SIGXFSZ|file-size
slow|triangle.txt|time limit exceeded|CPU|SIGKILL|cpu-time'
    got=$(verdicts "$out/results.csv")
    [ "$got" = "$want" ] || fail "$name: $got"
    python3 - "$out/results.csv" <<'PY' || fail "$name: the CPU time of slow"
import csv, sys
slow = [float(r["cpu_seconds"]) for r in csv.DictReader(open(sys.argv[1], encoding="utf-8")) if r["solution"] == "slow"]
assert len(slow) == 1 and 0.45 <= slow[0] < 0.9, slow
PY
    want='cpu-time=0.5
wall-time=5
memory=33554432
output-size=65536
processes=4
box=yes'
    [ "$(cat "$out/limits")" = "$want" ] || fail "$name: limits recorded: $(cat "$out/limits")"
}

# What the two example solutions that write something write, each run
# here in a folder of its own: what the batch must keep of their runs.
for s in correct silent; do
    for t in sample.txt triangle.txt; do
        mkdir -p "$work/own/$s/$t"
        cp "$work/tasks/$t" "$work/own/$s/$t/input.txt"
        (cd "$work/own/$s/$t" && "$work/solutions/$s" >stdout)
    done
done
wait_for_runs() {  # wait_for_runs RESULTS_DIR COUNT: polls until COUNT runs are in the job log
    for _ in $(seq 600); do
        [ "$(wc -l 2>/dev/null <"$1/joblog" || echo 0)" -gt "$2" ] && return
        sleep 0.1
    done
}
check_kept() {  # check_kept NAME RESULTS_DIR: the files of each run under RESULTS/kept
    local name=$1 out=$2 t
    # Each run's verdict is its row's (the last one, for a run judged
    # again), the box's measures are there with how the run ended, and
    # output.txt exactly for the solutions that write one.
    python3 - "$out" <<'PY' || fail "$name: kept files"
import os, sys
out = sys.argv[1]
last = {}
for line in open(os.path.join(out, "rows"), encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    last[(f[0], f[1])] = "\t".join(f[2:11]) + "\n"
assert len(last) == 14, sorted(last)
for (s, t), verdict in sorted(last.items()):
    run = os.path.join(out, "kept", s, t)
    assert open(os.path.join(run, "verdict"), encoding="utf-8").read() == verdict, (s, t)
    measures = open(os.path.join(run, "measures"), encoding="utf-8").read().splitlines()
    assert any(m.startswith("status=") for m in measures), (s, t, measures)
    assert os.path.isfile(os.path.join(run, "stdout")) and os.path.isfile(os.path.join(run, "stderr")), (s, t)
    wrote = s in ("correct", "wrong", "huge")
    assert os.path.isfile(os.path.join(run, "output.txt")) == wrote, (s, t)
PY
    for t in sample.txt triangle.txt; do
        cmp -s "$out/kept/correct/$t/output.txt" "$work/own/correct/$t/output.txt" ||
            fail "$name: correct on $t: kept output.txt '$(cat "$out/kept/correct/$t/output.txt" 2>&1)'"
        cmp -s "$out/kept/silent/$t/stdout" "$work/own/silent/$t/stdout" ||
            fail "$name: silent on $t: kept stdout '$(cat "$out/kept/silent/$t/stdout" 2>&1)'"
        # The answer that never ends, as far as the file-size limit let it.
        [ "$(stat -c %s "$out/kept/huge/$t/output.txt" 2>&1)" = 1048576 ] ||
            fail "$name: huge on $t: kept output.txt of $(stat -c %s "$out/kept/huge/$t/output.txt" 2>&1) bytes"
    done
}

if [ "$over_ssh" = 0 ]; then
    check_languages here
    # One machine, boxed and unboxed: the same verdicts, the box column
    # aside; the limits recorded; the files of each run kept.
    for case in "local batch|$work/local||box" "unboxed batch|$work/unboxed|--no-box|none"; do
        IFS='|' read -r name out option box <<<"$case"
        check "$name, status" 0 "$expected_summary
14 runs judged: $out/results.csv; the page: $out/results.html"$'\n' judgekit-batch "${limits[@]}" $option "$work/solutions" "$work/tasks" "$out"
        check_results "$name" "$out" "$box"
        check_kept "$name" "$out"
        want=$expected_limits
        [ "$box" = box ] || want="${want%=yes}=none"
        [ "$(cat "$out/limits")" = "$want" ] || fail "$name: limits recorded: $(cat "$out/limits")"
        # judgekit-judge alone gives each run's verdict line, "(unboxed)"
        # added there only.
        while IFS='|' read -r s t verdict detail _; do
            [ "$t" = sample.txt ] || continue
            line=$verdict
            case $verdict:$detail in
                *:) ;;
                "wrong answer:("*) line="$line $detail" ;;
                *) line="$line: $detail" ;;
            esac
            [ "$box" = box ] || line="$line (unboxed)"
            check "$name: judgekit-judge $option on $s" 0 "$line"$'\n' \
                judgekit-judge "${limits[@]}" $option "$work/tasks/sample.txt" "$work/solutions/$s" </dev/null
        done <<<"$(verdicts "$out/results.csv")"
    done
    # Run again: nothing changed, nothing is judged again.
    out=$work/local
    rows=$(wc -l <"$out/rows")
    check "second run" 0 "$expected_summary
0 runs judged, 14 unchanged: $out/results.csv; the page: $out/results.html"$'\n' judgekit-batch "${limits[@]}" "$work/solutions" "$work/tasks" "$out"
    [ "$(wc -l <"$out/rows")" = "$rows" ] || fail "a second run judged again"
    check_results "second run" "$out"

    # Re-judging follows the folders: a solution replaced (wrong becomes
    # the correct one), a task edited (the triangle gets a loop), one added
    # (a late submission) and one removed; the next run judges exactly the
    # runs of those, by the hashes each row records, and drops the rows of
    # the one removed; --again judges every run.
    cp -r "$work/solutions" "$work/rejudge-solutions"
    cp -r "$work/tasks" "$work/rejudge-tasks"
    rejudged=$work/rejudge
    judgekit-batch "${limits[@]}" "$work/rejudge-solutions" "$work/rejudge-tasks" "$rejudged" >/dev/null || fail "re-judging, first: status $?"
    cp "$work/solutions/correct" "$work/rejudge-solutions/wrong"
    printf '3 4\n1 2\n2 3\n3 1\n1 1\n' >"$work/rejudge-tasks/triangle.txt"
    cp "$work/solutions/correct" "$work/rejudge-solutions/late"
    rm "$work/rejudge-solutions/huge"
    before=$(wc -l <"$rejudged/rows")
    judgekit-batch "${limits[@]}" "$work/rejudge-solutions" "$work/rejudge-tasks" "$rejudged" >"$work/rejudge.out" || fail "re-judging: status $?"
    tail -n 1 "$work/rejudge.out" | grep -qx "9 runs judged, 5 unchanged: $rejudged/results.csv; the page: $rejudged/results.html" || fail "re-judging: says $(tail -n 1 "$work/rejudge.out")"
    # The runs judged: every one on the edited task (7), and wrong's and
    # late's on the sample; the rest keep their rows.
    got=$(tail -n +$((before + 1)) "$rejudged/rows" | cut -f1,2 | LC_ALL=C sort | tr '\t\n' '/ ')
    want='correct/triangle.txt crashing/triangle.txt late/sample.txt late/triangle.txt silent/triangle.txt slow/triangle.txt stuck/triangle.txt wrong/sample.txt wrong/triangle.txt '
    [ "$got" = "$want" ] || fail "re-judging judged: $got"
    got=$(verdicts "$rejudged/results.csv" | cut -d'|' -f1-3 | tr '\n' ' ')
    want='correct|sample.txt|accepted correct|triangle.txt|accepted crashing|sample.txt|run-time error crashing|triangle.txt|run-time error late|sample.txt|accepted late|triangle.txt|accepted silent|sample.txt|wrong answer silent|triangle.txt|wrong answer slow|sample.txt|time limit exceeded slow|triangle.txt|time limit exceeded stuck|sample.txt|time limit exceeded stuck|triangle.txt|time limit exceeded wrong|sample.txt|accepted wrong|triangle.txt|accepted '
    [ "$got" = "$want" ] || fail "re-judging: results: $got"
    # The page follows: the late submission has its row, the one removed
    # none, the replaced one is accepted; and --report makes the same page
    # again from the results alone.
    page=$(cat "$rejudged/results.html")
    grep -q '<th scope="row">late</th>' <<<"$page" || fail "re-judging: the page has no row of the late submission"
    ! grep -q '<th scope="row">huge</th>' <<<"$page" || fail "re-judging: the page keeps the solution removed"
    grep -q '<tr><th scope="row">wrong</th><td class="ok"' <<<"$page" || fail "re-judging: the page does not show wrong replaced"
    grep -q '<p id="status">14 of 14 runs, complete</p>' <<<"$page" || fail "re-judging: the page says $(grep -o '<p id="status">[^<]*' <<<"$page")"
    rm "$rejudged/results.html"
    check "re-judging: --report" 0 "" judgekit-batch --report "$rejudged"
    [ "$(cat "$rejudged/results.html")" = "$page" ] || fail "re-judging: --report made another page"
    # Each row names the bytes it was judged on.
    python3 - "$rejudged/results.csv" "$work/rejudge-solutions" "$work/rejudge-tasks" <<'PY' || fail "re-judging: the hashes of the rows"
import csv, hashlib, os, sys
digest = lambda path: hashlib.sha256(open(path, "rb").read()).hexdigest()
for r in csv.DictReader(open(sys.argv[1], encoding="utf-8")):
    assert r["solution_sha256"] == digest(os.path.join(sys.argv[2], r["solution"])), r
    assert r["task_sha256"] == digest(os.path.join(sys.argv[3], r["task"])), r
PY
    before=$(wc -l <"$rejudged/rows")
    judgekit-batch --again "${limits[@]}" "$work/rejudge-solutions" "$work/rejudge-tasks" "$rejudged" >"$work/rejudge.out" || fail "--again: status $?"
    [ $(($(wc -l <"$rejudged/rows") - before)) = 14 ] || fail "--again judged $(($(wc -l <"$rejudged/rows") - before)) runs, not 14"
    out=$work/local

    # The limits are the batch's: other ones on its results, the defaults
    # too, stop a later batch with one line, and a bad limit stops a batch
    # with the judge's line, both before any run; the same limits written
    # otherwise are the same batch, and judge nothing again.
    other="judgekit-batch: $out holds results judged with other limits (cpu-time=1 wall-time=5 memory=268435456 output-size=1048576 processes=64 box=yes): name a new folder, or give the same limits"
    for case in "a longer wall clock|--wall-time 6|$out|$other" \
                "the default limits||$out|$other" \
                "no box|--wall-time=5 --no-box|$out|$other" \
                "a CPU time of 0|--wall-time 5 --cpu-time 0|$work/bad|judgekit-batch: --cpu-time: 0 is not a number of seconds from 0.001 to 86400" \
                "a memory of 1X|--memory 1X|$work/bad|judgekit-batch: --memory: 1X is not a size from 4M to 1T" \
                "no processes|--processes=0|$work/bad|judgekit-batch: --processes: 0 is not a number from 1 to 65536" \
                "a fraction of a size|--output-size=1.5M|$work/bad|judgekit-batch: --output-size: 1.5M is not a size from 0 to 1T" \
                "a wall clock with a unit|--wall-time=2s|$work/bad|judgekit-batch: --wall-time: 2s is not a number of seconds from 0.001 to 86400"; do
        IFS='|' read -r name options results line <<<"$case"
        check "$name" 2 "" judgekit-batch $options "$work/solutions" "$work/tasks" "$results"
        [ "$(cat "$work/stderr")" = "$line" ] || fail "$name: says '$(cat "$work/stderr")'"
    done
    [ "$(wc -l <"$out/rows")" = "$rows" ] || fail "other limits: runs were judged"
    [ "$(cat "$out/limits")" = "$expected_limits" ] || fail "other limits: the limits recorded became $(cat "$out/limits")"
    [ ! -s "$work/bad/rows" ] && [ ! -e "$work/bad/kept" ] || fail "bad limits: runs were judged"
    check "the same limits written otherwise" 0 "$expected_summary
0 runs judged, 14 unchanged: $out/results.csv; the page: $out/results.html"$'\n' judgekit-batch --wall-time=5.000 --cpu-time 1 --memory 256M \
        --output-size=1024K --processes 64 "$work/solutions" "$work/tasks" "$out"
    [ "$(wc -l <"$out/rows")" = "$rows" ] || fail "the same limits written otherwise: runs were judged again"

    # Limits below the defaults reach the runs; at the defaults the two
    # solutions made for them are accepted, and the file kept of the
    # endless answer is as long as the smaller file-size limit let it be.
    check_limited "limits below the defaults" "$work/limited-out"
    [ "$(stat -c %s "$work/limited-out/kept/huge/triangle.txt/output.txt" 2>&1)" = 65536 ] ||
        fail "limits below the defaults: huge's output.txt kept: $(stat -c %s "$work/limited-out/kept/huge/triangle.txt/output.txt" 2>&1)"
    for s in big forks; do
        check "$s at the default limits" 0 $'accepted\n' judgekit-judge "$work/tasks/triangle.txt" "$work/limited/$s"
    done

    # Faults: a solution that is not executable and a task that is a folder
    # give judge-error rows, and the other runs their verdicts.
    mkdir -p "$work/odd/solutions" "$work/odd/tasks/folder"
    cp "$work/solutions/correct" "$work/odd/solutions/"
    cp "$work/solutions/correct" "$work/odd/solutions/plain"
    chmod -x "$work/odd/solutions/plain"
    cp "$work/tasks/triangle.txt" "$work/odd/tasks/"
    judgekit-batch "${limits[@]}" "$work/odd/solutions" "$work/odd/tasks" "$work/odd/out" >/dev/null || fail "odd batch: status $?"
    got=$(verdicts "$work/odd/out/results.csv")
    want='correct|folder|judge error|the task is not a file|-|-
correct|triangle.txt|accepted||0|none
plain|folder|judge error|the solution is not an executable file|-|-
plain|triangle.txt|judge error|the solution is not an executable file|-|-'
    [ "$got" = "$want" ] || fail "odd batch: $got"

    # Names are taken as they are: spaces at either end (parallel's --colsep
    # once trimmed them, and "trail " was judged as "trail"), and a | escaped
    # in summary.md's table.
    mkdir "$work/names"
    for s in trail "trail " " lead" "a|b"; do
        cp "$work/solutions/correct" "$work/names/$s"
    done
    mkdir "$work/one"
    cp "$work/tasks/triangle.txt" "$work/one/"
    judgekit-batch "${limits[@]}" "$work/names" "$work/one" "$work/names-out" >/dev/null || fail "names: status $?"
    got=$(verdicts "$work/names-out/results.csv")
    want=' lead|triangle.txt|accepted||0|none
a|b|triangle.txt|accepted||0|none
trail|triangle.txt|accepted||0|none
trail |triangle.txt|accepted||0|none'
    [ "$got" = "$want" ] || fail "names: $got"
    got=$(tail -n +3 "$work/names-out/summary.md")
    want='|  lead | 1 | 0 | 0 | 0 | 0 | 0 | 0 |
| a\|b | 1 | 0 | 0 | 0 | 0 | 0 | 0 |
| trail | 1 | 0 | 0 | 0 | 0 | 0 | 0 |
| trail  | 1 | 0 | 0 | 0 | 0 | 0 | 0 |'
    [ "$got" = "$want" ] || fail "names: summary: $got"
    for s in trail "trail " " lead" "a|b"; do
        cmp -s "$work/names-out/kept/$s/triangle.txt/output.txt" "$work/own/correct/triangle.txt/output.txt" ||
            fail "names: the output.txt kept for '$s'"
    done

    # Batches of one run, from a folder of their own, each with what once
    # went wrong: folders named like options (realpath took them for its
    # own and the batch judged the files of /), a TMPDIR relative to that
    # folder (every run was a judge error), and core locks that are links to
    # a file of someone else's (a lock emptied it).
    uid=$(id -u)
    mkdir -p "$work/dash/-s" "$work/dash/-e" "$work/dash/s" "$work/dash/t" "$work/dash/rt" "$work/links/judgekit-cores.$uid"
    cp "$work/solutions/correct" "$work/dash/-s/"
    cp "$work/solutions/correct" "$work/dash/s/"
    cp "$work/tasks/triangle.txt" "$work/dash/-e/"
    cp "$work/tasks/triangle.txt" "$work/dash/t/"
    chmod 700 "$work/links/judgekit-cores.$uid"
    echo keep >"$work/victim"
    for core in $(seq 0 $(($(getconf _NPROCESSORS_CONF) - 1))); do
        ln -s "$work/victim" "$work/links/judgekit-cores.$uid/$core"
    done
    for case in "folders named like options|-s|-e|-r|" \
                "a relative TMPDIR|s|t|relative|rt" \
                "core locks that are links|s|t|links|$work/links"; do
        IFS='|' read -r name solutions tasks out tmpdir <<<"$case"
        status=0
        (cd "$work/dash" && ${tmpdir:+env "TMPDIR=$tmpdir"} judgekit-batch "${limits[@]}" -- "$solutions" "$tasks" "$out" >/dev/null) || status=$?
        [ "$status" = 0 ] || fail "$name: status $status"
        got=$(verdicts "$work/dash/$out/results.csv" 2>&1) || true
        [ "$got" = "correct|triangle.txt|accepted||0|none" ] || fail "$name: $got"
    done
    # The judge's folders (judgekit-judge.*) and the batch's own are gone.
    [ "$(ls "$work/dash/rt")" = "judgekit-cores.$uid" ] || fail "a relative TMPDIR: left behind: $(ls "$work/dash/rt")"
    [ "$(cat "$work/victim")" = keep ] || fail "core locks that are links: the file they name was emptied"

    # judgekit-judge's file-size limit, at its boundary: a file of the run
    # may reach 1 MiB, and the solution still answer; one that writes past
    # it is stopped there, "output limit exceeded".
    mkdir "$work/limits"
    for case in "file of 1000 KiB|head -c 1024000 /dev/zero >big|0|accepted" \
                "file of 1100 KiB|exec head -c 1126400 /dev/zero >big|0|output limit exceeded"; do
        IFS='|' read -r name write status line <<<"$case"
        printf '#!/bin/sh\n%s\nprintf "YES\\n1 2 3\\n" >output.txt\n' "$write" >"$work/limits/solution"
        chmod +x "$work/limits/solution"
        check "$name" "$status" "$line"$'\n' judgekit-judge "$work/tasks/triangle.txt" "$work/limits/solution"
    done
    # A hard file-size limit of the caller's below the judge's: the box may
    # raise it only with CAP_SYS_RESOURCE, and refuses the run without it:
    # a judge error, never a verdict on the solution.
    status=0
    line=$(bash -c "ulimit -f 100; judgekit-judge '$work/tasks/triangle.txt' '$work/solutions/correct'") || status=$?
    case $status:$line in
        "0:accepted" | "2:judge error: the box refused the run: judgekit-box: --file-size needs a hard limit"*) ;;
        *) fail "caller's hard file limit lower: status $status, '$line'" ;;
    esac

    # A results folder that cannot be written stops the batch before any run,
    # with one line; so do wrong arguments.
    mkdir "$work/readonly"
    touch "$work/readonly/results.csv"
    chmod -w "$work/readonly/results.csv"
    # root writes through modes: a folder in place of the file stands for it.
    rm -f "$work/readonly/results.csv"
    mkdir "$work/readonly/results.csv"
    # The same names as the local batch's, from another folder.
    cp -r "$work/solutions" "$work/round2"
    mkdir "$work/cr"
    cp "$work/solutions/correct" "$work/cr/a"$'\r'"b"
    # Folders of core locks that another user could have made, or could
    # change: a link to a folder, and a folder anyone may write to.
    mkdir -p "$work/linked-tmp" "$work/lockdir" "$work/open-tmp"
    ln -s "$work/lockdir" "$work/linked-tmp/judgekit-cores.$uid"
    mkdir -m 777 "$work/open-tmp/judgekit-cores.$uid"
    for case in "readonly|$work/solutions|$work/tasks|$work/readonly|judgekit-batch: cannot write the results: $work/readonly/results.csv" \
                "under a file|$work/solutions|$work/tasks|$work/tasks/sample.txt/out|judgekit-batch: cannot make the results folder $work/tasks/sample.txt/out" \
                "no solutions|$work/missing|$work/tasks|$work/x|judgekit-batch: no folder of solutions: $work/missing" \
                "tasks a file|$work/solutions|$work/tasks/sample.txt|$work/x|judgekit-batch: no folder of tasks: $work/tasks/sample.txt" \
                "this machine as :|$work/solutions|$work/tasks|$work/x|judgekit-batch: the ssh login file names this machine as \":\": name it as ssh reaches it (localhost)|-S|$work/colon" \
                "another batch's results, same names|$work/round2|$work/tasks|$work/local|judgekit-batch: $work/local holds the results of another batch (other folders of solutions or tasks): name a new folder" \
                "a carriage return in a name|$work/cr|$work/one|$work/x|judgekit-batch: a file name holds a tab, a carriage return or a line break: rename it" \
                "core locks a link|$work/dash/-s|$work/one|$work/x-link|judgekit-batch: the folder of core locks is not this user's alone: $work/linked-tmp/judgekit-cores.$uid|||$work/linked-tmp" \
                "core locks open to all|$work/dash/-s|$work/one|$work/x-open|judgekit-batch: the folder of core locks is not this user's alone: $work/open-tmp/judgekit-cores.$uid|||$work/open-tmp"; do
        IFS='|' read -r name solutions tasks out line option logins tmpdir <<<"$case"
        printf 'judge1\n2/:\n' >"$work/colon"
        check "$name" 2 "" ${tmpdir:+env "TMPDIR=$tmpdir"} judgekit-batch "${limits[@]}" ${option:+"$option" "$logins"} "$solutions" "$tasks" "$out"
        [ "$(cat "$work/stderr")" = "$line" ] || fail "$name: says '$(cat "$work/stderr")'"
    done
    [ ! -e "$work/readonly/rows" ] || [ ! -s "$work/readonly/rows" ] || fail "readonly: runs were judged"

    # A signal to the batch stops it before all its runs: a hang-up lets the
    # runs under way finish, SIGTERM and SIGINT end them. The same command
    # then judges the rest, and no run twice. Job control gives the batch a
    # process group of its own and leaves it SIGINT, which a job in the
    # background ignores without. Two runs at once, whatever the cores: with
    # a slot for each of the 14 runs, a hang-up would let them all finish.
    for sig in HUP TERM INT; do
        out=$work/stopped-$sig
        mkdir "$work/tmp-$sig"
        set -m
        TMPDIR="$work/tmp-$sig" judgekit-batch -j 2 "${limits[@]}" "$work/solutions" "$work/tasks" "$out" </dev/null >"$work/first.out" 2>&1 &
        batch=$!
        set +m
        # Stop the batch once the first runs are in the job log, and the
        # page, made again every 3 s while it runs, shows them.
        wait_for_runs "$out" 2
        page_status() { sed -n 's/.*<p id="status">\([^<]*\)<.*/\1/p' "$1/results.html" 2>/dev/null; }
        for _ in $(seq 300); do
            case $(page_status "$out") in [2-9]" of 14 runs, running" | 1[0-4]" of 14 runs, running") break ;; esac
            sleep 0.1
        done
        case $(page_status "$out") in
            [2-9]" of 14 runs, running" | 1[0-4]" of 14 runs, running") ;;
            *) fail "$sig: the page while the batch runs says: $(page_status "$out")" ;;
        esac
        kill -s "$sig" "$batch" || fail "$sig: no batch to stop"
        # Generous: the runs under way end within their own limits.
        for _ in $(seq 1200); do
            kill -0 "$batch" 2>/dev/null || break
            sleep 0.1
        done
        judged=$(($(wc -l <"$out/joblog") - 1))
        [ "$judged" -lt 14 ] || fail "$sig: the batch went on to judge all $judged runs"
        status=0
        wait "$batch" || status=$?
        [ "$status" = 1 ] || fail "$sig: the stopped batch exits $status: $(cat "$work/first.out")"
        rows=$(($(wc -l <"$out/results.csv") - 1))
        [ "$(page_status "$out")" = "$rows of 14 runs, stopped: run the batch again to judge the rest" ] ||
            fail "$sig: the page of the stopped batch says: $(page_status "$out")"
        # Nothing of the batch goes on: the process that made the page
        # names the results folder, as the batch does.
        ! pgrep -f -- "$out" >/dev/null || fail "$sig: the stopped batch left: $(pgrep -af -- "$out")"
        # The runs under way end with their judges and jobs, which remove
        # their folders (judgekit-judge.*, and the batch's own tmp.*). The
        # core locks stay for the next batch, and parallel, stopped, may
        # leave files of its own (*.par).
        left=$(ls -A "$work/tmp-$sig" | grep -E '^(judgekit-judge|tmp)\.' || :)
        [ -z "$left" ] || fail "$sig: the stopped batch left in TMPDIR: $left"
        judgekit-batch "${limits[@]}" "$work/solutions" "$work/tasks" "$out" >/dev/null || fail "$sig: the second run exits $?"
        check_results "stopped by $sig, then run again" "$out"
        check_kept "stopped by $sig, then run again" "$out"
        twice=$(cut -f1,2 "$out/rows" | sort | uniq -d)
        [ -z "$twice" ] || fail "$sig: judged twice: $twice"
    done
    # Nothing of a solution outlives the batches that were stopped: no judge
    # or box of one (their command lines name it), and no solution in a box
    # (which runs it as /prog/NAME).
    leftovers() {
        { pgrep -f "$work/solutions/" || :; pgrep -fx "/prog/(correct|wrong|crashing|slow|stuck|silent|huge)" || :; } | sort -u
    }
    for _ in $(seq 300); do [ -n "$(leftovers)" ] || break; sleep 0.1; done
    left=$(leftovers)
    if [ -n "$left" ]; then
        fail "stopped batches left runs behind: $(ps -o pid,user,args -p "$(echo $left | tr ' ' ,)")"
        kill -KILL $left 2>/dev/null || :
    fi

    # A batch that waits for a core another batch holds says so, once,
    # while it waits: here two batches held to core 0, the first with a run
    # that waits for its wall clock, the second with three runs.
    mkdir "$work/hold" "$work/wait"
    cp "$work/solutions/stuck" "$work/hold/"
    for i in 1 2 3; do cp "$work/solutions/correct" "$work/wait/c$i"; done
    taskset -c 0 judgekit-batch -j 1 "${limits[@]}" "$work/hold" "$work/one" "$work/hold-out" >/dev/null 2>&1 &
    holder=$!
    for _ in $(seq 600); do pgrep -fx /prog/stuck >/dev/null && break; sleep 0.1; done
    status=0
    taskset -c 0 judgekit-batch -j 3 "${limits[@]}" "$work/wait" "$work/one" "$work/wait-out" >/dev/null 2>"$work/wait.err" || status=$?
    [ "$status" = 0 ] || fail "waiting for a core: status $status: $(cat "$work/wait.err")"
    said=$(grep -c "^judgekit-judge: every core it may use is held by another run: waiting for core 0$" "$work/wait.err" || :)
    [ "$said" = 1 ] || fail "waiting for a core: said $said times: $(cat "$work/wait.err")"
    wait "$holder" || fail "the batch that held the core: status $?"
    got=$(verdicts "$work/wait-out/results.csv" | cut -d'|' -f3 | sort | uniq -c | sed 's/^ *//')
    [ "$got" = "3 accepted" ] || fail "waiting for a core: $got"
else
    # Several machines: an sshd of the test's own on 127.0.0.1 with a host
    # key and a user key made here; a port that refuses connections stands
    # for a machine that dropped out. Every sshd started is stopped by its
    # pid, whatever the outcome.
    sshd_pids=()
    trap 'for pid in "${sshd_pids[@]}"; do kill "$pid" 2>/dev/null || :; done; rm -rf "$work"' EXIT
    # No folder of a batch of this test's is left in the machines' homes
    # (the machines are this one): those there before the test stay.
    before_batches=$(ls -A ~/.judgekit-batch 2>/dev/null || :)
    nothing_left_there() {  # nothing_left_there NAME
        local now
        now=$(ls -A ~/.judgekit-batch 2>/dev/null || :)
        [ "$now" = "$before_batches" ] || fail "$1: left in ~/.judgekit-batch: $now"
    }
    # A process of a box's uid runs (the box tests' own, 900 and up, aside).
    boxed_running() {
        ps -eo uid= | awk '$1 >= 60000 && $1 < 60900 { found = 1 } END { exit !found }'
    }
    kill_tree() {  # kill_tree PID: the process and all its descendants, with SIGKILL
        local child
        kill -s STOP "$1" 2>/dev/null || :
        for child in $(pgrep -P "$1"); do kill_tree "$child"; done
        kill -s KILL "$1" 2>/dev/null || :
    }
    source "$(dirname "${BASH_SOURCE[0]}")/sshd.sh"
    sshd_start "$work/ssh" "$build/bin" || fail "cannot start the test's sshd"
    sshd_pids+=("$sshd_pid")
    sshd_host alive "$sshd_port"
    sshd_host dropped "$(free_port)"
    $PARALLEL_SSH alive true </dev/null || fail "cannot log in to the test's sshd: $(cat "$work/ssh/log")"

    # One machine over ssh: the same verdicts as here, through fewer logins
    # than runs (one connection carries them), and nothing left behind. The
    # host is the third column from the end.
    # Beside it, a batch of the same runs here: neither takes the other's
    # files (GNU parallel's own are each batch's) or rows.
    echo alive >"$work/one"
    logins=$(grep -c "Accepted publickey" "$work/ssh/log")
    judgekit-batch "${limits[@]}" "$work/solutions" "$work/tasks" "$work/beside" >/dev/null 2>"$work/beside.err" &
    beside=$!
    judgekit-batch -S "$work/one" "${limits[@]}" "$work/solutions" "$work/tasks" "$work/remote" >/dev/null || fail "over ssh: status $?"
    wait "$beside" || fail "the batch beside the one over ssh: status $?: $(cat "$work/beside.err")"
    check_results "the batch beside the one over ssh" "$work/beside"
    check_results "over ssh" "$work/remote"
    # The runs' files come back from the machine, and its batch folder goes.
    check_kept "over ssh" "$work/remote"
    nothing_left_there "over ssh"
    logins=$(($(grep -c "Accepted publickey" "$work/ssh/log") - logins))
    [ "$logins" -lt 14 ] || fail "over ssh: $logins logins for 14 runs"
    awk -F, 'NR > 1 && $(NF - 2) != "alive"' "$work/remote/results.csv" | grep -q . && fail "over ssh: a run was not judged on alive"
    [ "$(cat "$work/remote/limits")" = "$expected_limits" ] || fail "over ssh: limits recorded: $(cat "$work/remote/limits")"
    # Limits below the defaults reach the runs over ssh too.
    check_limited "over ssh, limits below the defaults" "$work/remote-limited" -S "$work/one"
    check_languages "over ssh" -S "$work/one"

    # A batch stopped over ssh ends its runs there at once and leaves no
    # folder there; run again, it judges the rest.
    out=$work/remote-stopped
    set -m
    judgekit-batch -j 2 -S "$work/one" "${limits[@]}" "$work/solutions" "$work/tasks" "$out" </dev/null >/dev/null 2>&1 &
    batch=$!
    set +m
    wait_for_runs "$out" 2
    kill -s TERM "$batch" || fail "stopped over ssh: no batch to stop"
    status=0
    wait "$batch" || status=$?
    [ "$status" = 1 ] || fail "stopped over ssh: the stopped batch exits $status"
    for _ in $(seq 100); do boxed_running || break; sleep 0.1; done
    ! boxed_running || fail "stopped over ssh: a solution still runs: $(ps -eo uid=,pid=,args= | awk '$1 >= 60000 && $1 < 60900')"
    nothing_left_there "stopped over ssh"
    judgekit-batch -S "$work/one" "${limits[@]}" "$work/solutions" "$work/tasks" "$out" >/dev/null || fail "stopped over ssh, run again: status $?"
    check_results "stopped over ssh, then run again" "$out"

    # A machine that drops out mid-batch (its sshd and every session of it
    # killed) loses no run: its runs under way go to the other machine, and
    # it is given no new ones once it refuses connections.
    second=$(free_port)
    sed "s/^Port .*/Port $second/" "$work/ssh/sshd_config" >"$work/ssh/second_config"
    sshd_listen "$work/ssh/second_config" "$work/ssh/second.log" || fail "cannot start the second sshd"
    second_sshd=$sshd_pid
    sshd_pids+=("$second_sshd")
    sshd_host second "$second"
    printf 'alive\nsecond\n' >"$work/pair"
    # The examples and 40 quick runs more, so that many are left to give
    # out once the machine is gone.
    mkdir "$work/many"
    cp "$work/solutions"/* "$work/many/"
    for i in $(seq -w 40); do ln "$work/solutions/correct" "$work/many/q$i"; done
    out=$work/remote-drop
    judgekit-batch -j 2 -S "$work/pair" "${limits[@]}" "$work/many" "$work/tasks" "$out" </dev/null >/dev/null 2>"$work/drop.err" &
    batch=$!
    for _ in $(seq 600); do
        grep -q "	second	" "$out/joblog" 2>/dev/null && break
        sleep 0.1
    done
    kill_tree "$second_sshd"
    # Where its sshd was, a port that takes each connection and drops it, as
    # a machine gone wrong does; it counts them.
    python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64)
n = 0
while True:
    c, _ = s.accept(); c.close(); n += 1
    open(sys.argv[2], "w").write(str(n))' "$second" "$work/tries" &
    sshd_pids+=($!)
    status=0
    wait "$batch" || status=$?
    [ "$status" = 0 ] || fail "dropped mid-batch: status $status: $(cat "$work/drop.err")"
    got=$(verdicts "$out/results.csv" | grep -v '^q[0-9]' || :)
    [ "$got" = "$expected_verdicts" ] || { fail "dropped mid-batch: results differ:"; diff <(echo "$expected_verdicts") <(echo "$got") || true; }
    got=$(verdicts "$out/results.csv" | grep '^q[0-9]' | cut -d'|' -f3 | sort | uniq -c | sed 's/^ *//')
    [ "$got" = "80 accepted" ] || fail "dropped mid-batch: the quick runs: $got"
    # The machine is asked every 2 s whether it answers, and given no run
    # while it does not: a few tries in all, not one a run left.
    tries=$(cat "$work/tries" 2>/dev/null || echo 0)
    [ "$tries" -le 15 ] || fail "dropped mid-batch: $tries tries on the dead machine"
    grep -q "the files of the runs judged on second could not be brought back" "$work/drop.err" ||
        fail "dropped mid-batch: the lost files are not said: $(cat "$work/drop.err")"
    # Its folder is left on the dead machine, here this one.
    rm -rf ~/.judgekit-batch/"$(uname -n)"-*/second
    rmdir ~/.judgekit-batch/* ~/.judgekit-batch 2>/dev/null || :

    # A machine that refuses connections beside it: its runs go to the other.
    printf 'alive\ndropped\n' >"$work/two"
    judgekit-batch -S "$work/two" "${limits[@]}" "$work/solutions" "$work/tasks" "$work/dropped" >/dev/null || fail "one dropped: status $?"
    check_results "one machine dropped" "$work/dropped"
    awk -F, 'NR > 1 && $(NF - 2) != "alive"' "$work/dropped/results.csv" | grep -q . && fail "one dropped: a run on the dropped machine"

    # Only the dropped machine: every run is a judge-error row, none lost.
    echo dropped >"$work/none"
    judgekit-batch -S "$work/none" "${limits[@]}" "$work/solutions" "$work/tasks" "$work/none-out" >/dev/null || fail "all dropped: status $?"
    got=$(verdicts "$work/none-out/results.csv" | cut -d'|' -f3 | sort | uniq -c | sed 's/^ *//')
    [ "$got" = "14 judge error" ] || fail "all dropped: $got"
fi
if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "judgekit-batch: all checks passed"
