#!/usr/bin/env bash
# Checks judgekit-batch end to end with GNU parallel: the seven example
# solutions on two tasks give the expected table, and judgekit-judge the same
# verdicts one by one; a batch stopped by SIGHUP, SIGTERM or SIGINT stops
# before all its runs, and run again judges each run once; a solution that is
# not executable and a task that is not a file give judge-error rows; names
# with spaces at their ends or a |, folders named like options, a relative
# TMPDIR and core locks that are links are judged as they are; a results
# folder that cannot be written or is another batch's, a name with a carriage
# return and a folder of core locks that is not the user's alone stop the
# batch at once with one line. With SSH=1, the same batch goes over ssh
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
if [ "$over_ssh" = 0 ]; then
    # Faults: a solution that is not executable and a task that is a folder
    # give judge-error rows, and the other runs their verdicts.
    mkdir -p "$work/odd/solutions" "$work/odd/tasks/folder"
    cp "$work/solutions/correct" "$work/odd/solutions/"
    cp "$work/solutions/correct" "$work/odd/solutions/plain"
    chmod -x "$work/odd/solutions/plain"
    cp "$work/tasks/triangle.txt" "$work/odd/tasks/"
    judgekit-batch "$work/odd/solutions" "$work/odd/tasks" "$work/odd/out" >/dev/null || fail "odd batch: status $?"
    got=$(verdicts "$work/odd/out/results.csv")
    want='correct|folder|judge error|the task is not a file|-|-
correct|triangle.txt|accepted||0|0
plain|folder|judge error|the task is not a file|-|-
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
    judgekit-batch "$work/names" "$work/one" "$work/names-out" >/dev/null || fail "names: status $?"
    got=$(verdicts "$work/names-out/results.csv")
    want=' lead|triangle.txt|accepted||0|0
a|b|triangle.txt|accepted||0|0
trail|triangle.txt|accepted||0|0
trail |triangle.txt|accepted||0|0'
    [ "$got" = "$want" ] || fail "names: $got"
    got=$(tail -n +3 "$work/names-out/summary.md")
    want='|  lead | 1 | 0 | 0 | 0 | 0 |
| a\|b | 1 | 0 | 0 | 0 | 0 |
| trail | 1 | 0 | 0 | 0 | 0 |
| trail  | 1 | 0 | 0 | 0 | 0 |'
    [ "$got" = "$want" ] || fail "names: summary: $got"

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
        (cd "$work/dash" && ${tmpdir:+env "TMPDIR=$tmpdir"} judgekit-batch -- "$solutions" "$tasks" "$out" >/dev/null) || status=$?
        [ "$status" = 0 ] || fail "$name: status $status"
        got=$(verdicts "$work/dash/$out/results.csv" 2>&1) || true
        [ "$got" = "correct|triangle.txt|accepted||0|0" ] || fail "$name: $got"
    done
    [ "$(ls "$work/dash/rt")" = "judgekit-cores.$uid" ] || fail "a relative TMPDIR: left behind: $(ls "$work/dash/rt")"
    [ "$(cat "$work/victim")" = keep ] || fail "core locks that are links: the file they name was emptied"

    # judgekit-judge's limits, at their boundaries: 1024 KiB of file (the
    # shell counts 512-byte blocks), and a hard limit of the caller's below
    # one of them is a judge error, not a verdict.
    mkdir "$work/limits"
    for case in "file of 1000 KiB|head -c 1024000 /dev/zero >big|0|accepted" \
                "file of 1100 KiB|exec head -c 1126400 /dev/zero >big|0|run-time error: File size limit exceeded"; do
        IFS='|' read -r name write status line <<<"$case"
        printf '#!/bin/sh\n%s\nprintf "YES\\n1 2 3\\n" >output.txt\n' "$write" >"$work/limits/solution"
        chmod +x "$work/limits/solution"
        check "$name" "$status" "$line"$'\n' judgekit-judge "$work/tasks/triangle.txt" "$work/limits/solution"
    done
    status=0
    line=$(bash -c "ulimit -f 100; judgekit-judge '$work/tasks/triangle.txt' '$work/solutions/correct'") || status=$?
    [ "$status" = 2 ] && [[ $line == "judge error: the limits or the timer could not be set: "* ]] ||
        fail "caller's hard file limit lower: status $status, '$line'"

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
                "another batch's results, same names|$work/round2|$work/tasks|$work/local|judgekit-batch: $work/local holds the results of another batch (other solutions or tasks): name a new folder" \
                "a carriage return in a name|$work/cr|$work/one|$work/x|judgekit-batch: a file name holds a tab, a carriage return or a line break: rename it" \
                "core locks a link|$work/dash/-s|$work/one|$work/x-link|judgekit-batch: the folder of core locks is not this user's alone: $work/linked-tmp/judgekit-cores.$uid|||$work/linked-tmp" \
                "core locks open to all|$work/dash/-s|$work/one|$work/x-open|judgekit-batch: the folder of core locks is not this user's alone: $work/open-tmp/judgekit-cores.$uid|||$work/open-tmp"; do
        IFS='|' read -r name solutions tasks out line option logins tmpdir <<<"$case"
        printf 'judge1\n2/:\n' >"$work/colon"
        check "$name" 2 "" ${tmpdir:+env "TMPDIR=$tmpdir"} judgekit-batch ${option:+"$option" "$logins"} "$solutions" "$tasks" "$out"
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
        TMPDIR="$work/tmp-$sig" judgekit-batch -j 2 "$work/solutions" "$work/tasks" "$out" </dev/null >"$work/first.out" 2>&1 &
        batch=$!
        set +m
        # Stop the batch once the first runs are in the job log.
        for _ in $(seq 600); do
            [ "$(wc -l 2>/dev/null <"$out/joblog" || echo 0)" -ge 3 ] && break
            sleep 0.1
        done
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
        # The runs under way end with their judges and jobs, which remove
        # their folders (tmp.*). The core locks stay for the next batch, and
        # parallel, stopped, may leave files of its own (*.par).
        left=$(ls -A "$work/tmp-$sig" | grep '^tmp\.' || :)
        [ -z "$left" ] || fail "$sig: the stopped batch left in TMPDIR: $left"
        judgekit-batch "$work/solutions" "$work/tasks" "$out" >/dev/null || fail "$sig: the second run exits $?"
        check_results "stopped by $sig, then run again" "$out"
        twice=$(cut -f1,2 "$out/rows" | sort | uniq -d)
        [ -z "$twice" ] || fail "$sig: judged twice: $twice"
    done
    # Nothing of a solution outlives the batches that were stopped.
    for _ in $(seq 300); do pgrep -f "$work/solutions/" >/dev/null || break; sleep 0.1; done
    if pgrep -f "$work/solutions/" >/dev/null; then
        fail "stopped batches left runs behind: $(pgrep -af "$work/solutions/")"
        pkill -KILL -f "$work/solutions/" || :
    fi
else
    # Several machines: an sshd of the test's own on 127.0.0.1 with a host
    # key and a user key made here; a port that refuses connections stands
    # for a machine that dropped out. Every sshd started is stopped by its
    # pid, whatever the outcome.
    sshd_pids=()
    trap 'for pid in "${sshd_pids[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT
    free_port() {
        python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
    }
    mkdir -p /run/sshd "$work/ssh" "$work/home"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user_key"
    cp "$work/ssh/user_key.pub" "$work/ssh/authorized_keys"
    port=$(free_port) dropped=$(free_port)
    # HOME elsewhere: the login shell reads no start-up file of the account.
    cat >"$work/ssh/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
MaxStartups 100
MaxSessions 100
LogLevel INFO
SetEnv PATH=$build/bin:/usr/bin:/bin HOME=$work/home
CONFIG
    /usr/sbin/sshd -D -f "$work/ssh/sshd_config" -E "$work/ssh/log" </dev/null &
    sshd_pids+=($!)
    echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/ssh/host_key.pub")" >"$work/ssh/known_hosts"
    for host in alive:$port dropped:$dropped; do
        cat <<CONFIG
Host ${host%%:*}
    HostName 127.0.0.1
    Port ${host##*:}
    User $(id -un)
    IdentityFile $work/ssh/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $work/ssh/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 20
    LogLevel ERROR
CONFIG
    done >"$work/ssh/config"
    export PARALLEL_SSH="ssh -F $work/ssh/config"
    for _ in $(seq 300); do
        grep -q "Server listening" "$work/ssh/log" 2>/dev/null && break
        sleep 0.1
    done
    $PARALLEL_SSH alive true </dev/null || fail "cannot log in to the test's sshd: $(cat "$work/ssh/log")"

    # One machine over ssh: the same verdicts as here, through fewer logins
    # than runs (one connection carries them), and nothing left behind.
    echo alive >"$work/one"
    logins=$(grep -c "Accepted publickey" "$work/ssh/log")
    leftover=$(ls ~/.parallel/tmp 2>/dev/null | wc -l)
    judgekit-batch -S "$work/one" "$work/solutions" "$work/tasks" "$work/remote" >/dev/null || fail "over ssh: status $?"
    check_results "over ssh" "$work/remote"
    logins=$(($(grep -c "Accepted publickey" "$work/ssh/log") - logins))
    [ "$logins" -lt 14 ] || fail "over ssh: $logins logins for 14 runs"
    [ "$(ls ~/.parallel/tmp 2>/dev/null | wc -l)" -le "$leftover" ] || fail "over ssh: files left in ~/.parallel/tmp: $(ls ~/.parallel/tmp)"
    awk -F, 'NR > 1 && $NF != "alive"' "$work/remote/results.csv" | grep -q . && fail "over ssh: a run was not judged on alive"

    # A machine that refuses connections beside it: its runs go to the other.
    printf 'alive\ndropped\n' >"$work/two"
    judgekit-batch -S "$work/two" "$work/solutions" "$work/tasks" "$work/dropped" >/dev/null || fail "one dropped: status $?"
    check_results "one machine dropped" "$work/dropped"
    awk -F, 'NR > 1 && $NF != "alive"' "$work/dropped/results.csv" | grep -q . && fail "one dropped: a run on the dropped machine"

    # Only the dropped machine: every run is a judge-error row, none lost.
    echo dropped >"$work/none"
    judgekit-batch -S "$work/none" "$work/solutions" "$work/tasks" "$work/none-out" >/dev/null || fail "all dropped: status $?"
    got=$(verdicts "$work/none-out/results.csv" | cut -d'|' -f3 | sort | uniq -c | sed 's/^ *//')
    [ "$got" = "14 judge error" ] || fail "all dropped: $got"
fi
if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "judgekit-batch: all checks passed"
