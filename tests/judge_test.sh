#!/usr/bin/env bash
# Checks judgekit-judge against runs that once got the wrong verdict: a
# solution that rewrites its own task, one that kills execlet, one that fills
# standard output past the file limit, callers that ignore or block signals,
# relative paths (MEASURES, TMPDIR, a task named like an option), and a
# judge stopped or killed while the solution runs, which takes it along. Each
# solution is a small shell script; the tasks are the sample and a triangle.
# Usage: judge_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
export PATH="$build/bin:$PATH"

mkdir "$work/tasks" "$work/solutions" "$work/here" "$work/here/rt"
cp "$source/labelcheck/sample/accepted/input.txt" "$work/tasks/sample.txt"
printf '3 3\n1 2\n2 3\n3 1\n' >"$work/tasks/triangle.txt"

# solution NAME LINE: a solution of one shell line.
solution() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/solutions/$1"
    chmod +x "$work/solutions/$1"
}
solution triangle "printf 'YES\\n1 2 3\\n' >output.txt"

# verdict NAME LINE COMMAND...: the command prints this verdict line.
verdict() {
    local name=$1 line=$2
    shift 2
    check "$name" 0 "$line"$'\n' "$@"
}

# A solution is judged on the task the judge holds, whatever it did to its
# input.txt; with no output.txt the verdict stays what it always was. (The
# permissions a solution takes away stop no one when the test runs as root.)
silent='wrong answer (Pascal system error 1): неверная первая строка выходного файла!'
for case in "rewrites its task|sample.txt|printf '3 3\\n1 2\\n2 3\\n3 1\\n' >input.txt; printf 'YES\\n1 2 3\\n' >output.txt|wrong answer (Pascal system error 4): Неверное число рейсов            3 в выходном файле!" \
            "rewrites its task, answers nothing|sample.txt|printf '3 3\\n1 2\\n2 3\\n3 1\\n' >input.txt|$silent" \
            "answers nothing|triangle.txt|:|$silent" \
            "answers through a link|triangle.txt|printf 'YES\\n1 2 3\\n' >\"\$0.answer\"; ln -s \"\$0.answer\" output.txt|accepted" \
            "takes the permissions off its folders|triangle.txt|printf 'YES\\n1 2 3\\n' >output.txt; mkdir -p a/b; chmod 000 a/b a .. .|accepted" \
            "removes its run.out|triangle.txt|rm -f run.out; printf 'YES\\n1 2 3\\n' >output.txt|accepted" \
            "leaves a FIFO as its run.out|triangle.txt|rm -f run.out; mkfifo run.out; printf 'YES\\n1 2 3\\n' >output.txt|accepted" \
            "removes its own folder|triangle.txt|rm -rf \"\$PWD\"|$silent" \
            "locks a folder inside its output.txt|triangle.txt|mkdir -p output.txt/a/b; echo x >output.txt/a/b/f; chmod 000 output.txt/a|$silent" \
            "shares its CPU time among processes|triangle.txt|for i in 1 2 3; do perl -e 'while ((times)[0] < 0.6) {}' & done; wait; printf 'YES\\n1 2 3\\n' >output.txt|time limit exceeded: CPU, all its processes together"; do
    IFS='|' read -r name task line expected <<<"$case"
    solution run "$line"
    mkdir -p "$work/judge-tmp"
    verdict "$name" "$expected" env TMPDIR="$work/judge-tmp" judgekit-judge "$work/tasks/$task" "$work/solutions/run"
    # Whatever permissions the solution took, the judge removes its folders.
    [ -z "$(ls -A "$work/judge-tmp")" ] || fail "$name: the judge left $(ls -A "$work/judge-tmp")"
    chmod -R u+rwx "$work/judge-tmp" && rm -rf "$work/judge-tmp"
done

# A solution that kills execlet (its parent) has a run-time error: neither
# the wall clock, which never fired, nor a fault of the judge's. One that
# stops execlet holds it until the wall clock, whose signal 9 gives the
# status that signal 9 from the solution gives.
for case in "kills execlet with signal 9|KILL|run-time error: execlet was killed by signal 9" \
            "kills execlet with signal 15|TERM|run-time error: execlet was killed by signal 15" \
            "kills execlet with signal 11|SEGV|run-time error: execlet was killed by signal 11" \
            "stops execlet|STOP|time limit exceeded: wall clock"; do
    IFS='|' read -r name signal expected <<<"$case"
    solution run "kill -s $signal \$PPID; exec sleep 60"
    verdict "$name" "$expected" judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/run"
done

# Past 1 MiB of standard output the file limit ends the solution and cuts
# execlet's report off too: the verdict must not quote the solution's text.
solution run "exec yes 'debug line'"
verdict "standard output past the file limit" \
    "run-time error: (execlet's report was lost: standard output reached the file limit)" \
    judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/run"

# The solution starts with every signal at its default action and none
# blocked, whatever its caller left (python's os.system ignores SIGPIPE).
ignore_pipe=(perl -e '$SIG{PIPE} = "IGNORE"; exec @ARGV')
ignore_xfsz=(perl -e '$SIG{XFSZ} = "IGNORE"; exec @ARGV')
block_pipe=(perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGPIPE)); exec @ARGV')
solution closed-pipe "exec perl -e 'pipe(R, W); close R; syswrite W, \"x\"; open O, \">output.txt\"; print O \"YES\\n1 2 3\\n\"'"
solution file-limit "exec head -c 1126400 /dev/zero >big"
verdict "caller as is, closed pipe" "run-time error: Broken pipe" \
    judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/closed-pipe"
verdict "caller ignores SIGPIPE, closed pipe" "run-time error: Broken pipe" \
    "${ignore_pipe[@]}" judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/closed-pipe"
verdict "caller blocks SIGPIPE, closed pipe" "run-time error: Broken pipe" \
    "${block_pipe[@]}" judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/closed-pipe"
verdict "caller ignores SIGXFSZ, file past the limit" "run-time error: File size limit exceeded" \
    "${ignore_xfsz[@]}" judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/file-limit"

# Paths relative to the caller's folder: MEASURES is written there, TMPDIR
# holds the judge's folders, and a task or solution named like an option is
# a file all the same.
in_here() {
    (cd "$work/here" && "$@")
}
cp "$work/tasks/triangle.txt" "$work/here/-task.txt"
cp "$work/solutions/triangle" "$work/here/-solution"
verdict "relative measures" "accepted" in_here judgekit-judge ../tasks/triangle.txt ../solutions/triangle m.txt
[[ $(cat "$work/here/m.txt" 2>/dev/null) == "0 0 "* ]] || fail "relative measures: m.txt holds '$(cat "$work/here/m.txt" 2>&1)'"
verdict "relative TMPDIR" "accepted" in_here env TMPDIR=rt judgekit-judge ../tasks/triangle.txt ../solutions/triangle
[ -z "$(ls -A "$work/here/rt")" ] || fail "relative TMPDIR: the judge left $(ls -A "$work/here/rt")"
verdict "task and solution named like options" "accepted" in_here judgekit-judge -task.txt -solution

# A MEASURES that cannot take the measures is a judge error, not a verdict
# line with the judge error's status; a name that ends in a line break is
# refused, not taken for the name without it.
check "measures that cannot be written" 2 $'judge error: cannot write the measures: /dev/full\n' \
    judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/triangle" /dev/full
cp "$work/solutions/triangle" "$work/solutions/triangle"$'\n'
check "a name that ends in a line break" 2 $'judge error: a name holds a line break\n' \
    judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/triangle"$'\n'

# Under any descriptor limit the status is one of the table's: 0 with a
# verdict, or 2 (here the shell runs short of descriptors of its own).
for limit in 11 12 13 14 16 20; do
    status=0
    sh -c 'ulimit -n "$0"; exec judgekit-judge "$@"' "$limit" "$work/tasks/triangle.txt" "$work/solutions/triangle" >/dev/null 2>&1 || status=$?
    case $status in 0 | 2) ;; *) fail "ulimit -n $limit: status $status" ;; esac
done

# The measures are time's, whatever the solution writes to the descriptors
# it was given.
solution run "for fd in 3 4 5 6 7 8 9; do printf 'measures 9.99 0 1 0\\n9.99 0 1 0\\n' >&\$fd; done 2>/dev/null; printf 'YES\\n1 2 3\\n' >output.txt"
verdict "writes measures of its own" "accepted" judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/run" "$work/measures.txt"
read -r _ _ cpu peak _ <"$work/measures.txt" || true
[ "$cpu" != 9.99 ] && [ "$peak" != 1 ] || fail "writes measures of its own: the measures say $(cat "$work/measures.txt")"

running() {  # running PID...: one of them is a process that has not ended
    local pid
    for pid in "$@"; do
        case $(ps -o stat= -p "$pid" 2>/dev/null) in '' | Z*) ;; *) return 0 ;; esac
    done
    return 1
}

# At the wall clock the timer ends the run's whole process group with
# signal 9: a process the solution left there that ignores signal 15 ends
# too (signal 15 would end execlet before its sweep, and leave it running).
solution ignorer "sh -c 'trap \"\" TERM; echo \$\$ >\"\$0\"; exec sleep 600' '$work/ignorer' & exec sleep 600"
rm -f "$work/ignorer"
verdict "a leftover that ignores SIGTERM, at the wall clock" "time limit exceeded: wall clock" \
    judgekit-judge "$work/tasks/triangle.txt" "$work/solutions/ignorer"
if read -r ignorer <"$work/ignorer"; then
    for _ in $(seq 100); do running "$ignorer" || break; sleep 0.1; done
    ! running "$ignorer" || { fail "a leftover that ignores SIGTERM outlived the wall clock"; kill -s KILL "$ignorer"; }
else
    fail "a leftover that ignores SIGTERM: it never ran"
fi

# A judge stopped while the solution runs takes the run with it: told to
# stop (SIGTERM, SIGINT or SIGHUP to its process group, as GNU parallel and
# a terminal send them) it ends the run at once, well before the wall clock
# of 20 s, says it was interrupted and leaves nothing in TMPDIR; killed, it
# leaves the timer, which still ends the run at the wall clock. The solution
# leaves its pid and execlet's.
solution sleeper "echo \$\$ \$PPID >\"$work/pids\"; exec sleep 600"
for case in "TERM|judge error: the judge was interrupted|2|10" "INT|judge error: the judge was interrupted|2|10" \
            "HUP|judge error: the judge was interrupted|2|10" "KILL||137|60"; do
    IFS='|' read -r signal line expected within <<<"$case"
    rm -rf "$work/pids" "$work/stopped-tmp"
    mkdir "$work/stopped-tmp"
    # Started with SIGINT at its default: a job in the background of a shell
    # without job control would ignore it.
    TMPDIR="$work/stopped-tmp" setsid env --default-signal=INT judgekit-judge "$work/tasks/triangle.txt" \
        "$work/solutions/sleeper" >"$work/stopped.out" 2>/dev/null &
    judge=$!
    for _ in $(seq 600); do [ -s "$work/pids" ] && break; sleep 0.1; done
    read -r pids <"$work/pids" || { fail "stopped by $signal: the solution never ran"; continue; }
    stopped=$SECONDS
    kill -s "$signal" -- "-$judge"
    status=0
    wait "$judge" 2>/dev/null || status=$?
    [ "$status" = "$expected" ] || fail "stopped by $signal: status $status, expected $expected"
    [ "$(cat "$work/stopped.out")" = "$line" ] || fail "stopped by $signal: says '$(cat "$work/stopped.out")'"
    # $pids is two words, the solution's pid and execlet's.
    # shellcheck disable=SC2086
    while running $pids && [ $((SECONDS - stopped)) -lt "$within" ]; do sleep 0.1; done
    # shellcheck disable=SC2086
    ! running $pids || { fail "stopped by $signal: the run outlived the judge by $within s"; kill -s KILL $pids 2>/dev/null || :; }
    [ "$signal" = KILL ] || [ -z "$(ls -A "$work/stopped-tmp")" ] ||
        fail "stopped by $signal: the judge left $(ls -A "$work/stopped-tmp")"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "judgekit-judge gives each run its verdict"
