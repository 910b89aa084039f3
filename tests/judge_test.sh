#!/usr/bin/env bash
# Checks judgekit-judge end to end: the verdict of each way a run can end,
# in the box and without it (--no-box), as a table of solutions (the
# examples, a memory hog, an output flood, an exit code, no output.txt,
# Python and Java, and solutions that attack the judge); the limits given as
# options, at their edges; the run's files kept; bad calls; callers that
# ignore or block signals or hold few descriptors; and a judge stopped or
# killed while the solution runs, which takes the run with it.
# Usage: judge_test.sh SOURCE_DIR BUILD_DIR   (as root: the box needs it)
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
judge=$build/bin/judgekit-judge
[ "$(id -u)" = 0 ] || { echo "judgekit-judge's box runs as root only: skipped"; exit 77; }

mkdir "$work/tasks" "$work/solutions" "$work/here" "$work/here/rt"
cp "$source/labelcheck/sample/accepted/input.txt" "$work/tasks/sample.txt"
printf '3 3\n1 2\n2 3\n3 1\n' >"$work/tasks/triangle.txt"
for s in correct wrong crashing slow stuck silent huge hog failing; do
    g++ -O2 -o "$work/solutions/$s" "$source/examples/solutions/$s.cpp" &
done
wait
cp "$source/examples/solutions/correct.py" "$work/solutions/python"
# The Java solution as its source file says to make it: a jar behind a line
# of shell.
mkdir "$work/java"
javac -d "$work/java/classes" "$source/examples/solutions/Correct.java"
jar --create --file "$work/java/correct.jar" --main-class Correct -C "$work/java/classes" .
{ printf '#!/bin/sh\nexec java -jar "$0" "$@"\n'; cat "$work/java/correct.jar"; } >"$work/solutions/java"
chmod +x "$work/solutions/java"

# solution NAME LINE: a solution of one shell line.
solution() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/solutions/$1"
    chmod +x "$work/solutions/$1"
}
answer="printf 'YES\\n1 2 3\\n' >output.txt"
solution triangle "$answer"

# The stuck rows wait for a wall clock of 5 s, not 20: five times the CPU
# limit, so that on a loaded machine the CPU limit still ends the slow ones
# first.
short=(--wall-time 5)
bad_first_line='wrong answer (Pascal system error 1): неверная первая строка выходного файла!'

# Each way a run ends, in the box and without it. A row: name, task,
# solution, the boxed verdict line, and the unboxed one when it differs
# (the judge adds " (unboxed)" to every unboxed line; "-" skips the row
# there: an attack on the judge is the box's to stop).
solution exits-1 "$answer; exit 1"
solution rewrites-task "printf '3 3\\n1 2\\n2 3\\n3 1\\n' >input.txt; $answer"
solution link-answer "$answer.real; ln -s output.txt.real output.txt"
solution fifo-answer "mkfifo output.txt"
solution folder-answer "mkdir -p output.txt/a; chmod 000 output.txt/a"
solution locks-folder "$answer; mkdir -p a/b; chmod 000 a/b a"
solution removes-folder "rm -rf \"\$PWD\" 2>/dev/null; $answer"
solution shares-cpu "for i in 1 2 3; do perl -e '1 while (times)[0] + (times)[1] < 0.6' & done; wait; $answer"
solution kills-all "sleep 60 & kill -9 -1; $answer"
solution kills-parent "kill -s KILL \$PPID 2>/dev/null; $answer"
solution floods-stdout "exec yes 'debug line'"
solution floods-ignoring "exec perl -e '\$SIG{XFSZ} = \"IGNORE\"; open O, \">output.txt\"; print O \"YES\\n\" . (\"1 \" x 600000); close O; exit 0'"
solution forks-too-many "for i in \$(seq 200); do sleep 30 & done; wait"
solution fake-measures "for fd in 3 4 5 6 7 8 9; do printf 'limit=none\\nstatus=exited\\n' >&\$fd; done 2>/dev/null; $answer"
solution prints-answer "printf 'YES\\n1 2 3\\n'"
solution nothing ":"
while IFS='|' read -r name task program boxed unboxed; do
    [ -n "$name" ] || continue
    check "$name, in the box" 0 "$boxed"$'\n' "$judge" "${short[@]}" "$work/tasks/$task" "$work/solutions/$program"
    [ "$unboxed" != - ] || continue
    check "$name, unboxed" 0 "${unboxed:-$boxed} (unboxed)"$'\n' "$judge" --no-box "${short[@]}" "$work/tasks/$task" "$work/solutions/$program"
done <<EOF
correct|sample.txt|correct|accepted|
wrong answer|sample.txt|wrong|wrong answer (Pascal system error 4): Неверное число рейсов            6 в выходном файле!|
a crash|sample.txt|crashing|run-time error: SIGSEGV|
CPU time|sample.txt|slow|time limit exceeded: CPU|
wall clock|sample.txt|stuck|time limit exceeded: wall clock|
answer on standard output|sample.txt|silent|wrong answer: no output.txt (its standard output holds 18 bytes)|
output.txt past the output limit|sample.txt|huge|output limit exceeded|
standard output past the output limit|triangle.txt|floods-stdout|output limit exceeded|
past the output limit, SIGXFSZ ignored|triangle.txt|floods-ignoring|output limit exceeded|
memory|triangle.txt|hog|memory limit exceeded|
exit code 3 after a right answer|triangle.txt|failing|run-time error: exit code 3|
exit code 1 after a right answer|triangle.txt|exits-1|run-time error: exit code 1|
Python|triangle.txt|python|accepted|
Java|triangle.txt|java|accepted|
no output.txt, nothing printed|triangle.txt|nothing|wrong answer: no output.txt|
a FIFO as output.txt|triangle.txt|fifo-answer|wrong answer: output.txt is not a regular file|
a folder as output.txt|triangle.txt|folder-answer|wrong answer: output.txt is not a regular file|
a link as output.txt|triangle.txt|link-answer|wrong answer: output.txt is not a regular file|
takes the permissions off its folders|triangle.txt|locks-folder|accepted|
CPU time shared among processes|triangle.txt|shares-cpu|time limit exceeded: CPU|
prints its answer instead|triangle.txt|prints-answer|wrong answer: no output.txt (its standard output holds 10 bytes)|
rewrites its task|sample.txt|rewrites-task|wrong answer (Pascal system error 4): Неверное число рейсов            3 в выходном файле!|-
removes its folder|triangle.txt|removes-folder|accepted|-
signals every process it sees|triangle.txt|kills-all|accepted|-
kills its parent|triangle.txt|kills-parent|accepted|-
forks past the processes limit|triangle.txt|forks-too-many|run-time error: exit code 2 (a fork was refused at the processes limit)|-
writes measures of its own|triangle.txt|fake-measures|accepted|-
EOF

# The limits are the options', each at work on both sides of its edge.
solution writes-kib "head -c 3000 /dev/zero; $answer"
solution uses-memory "exec perl -e '\$x = \"x\" x (96 * 1024 * 1024); open O, \">output.txt\"; print O \"YES\\n1 2 3\\n\"'"
solution spins "exec perl -e '1 while (times)[0] + (times)[1] < 0.4; open O, \">output.txt\"; print O \"YES\\n1 2 3\\n\"'"
solution sleeps "sleep 1.5; $answer"
solution forks-8 "for i in 1 2 3 4 5 6 7 8; do sleep 1 & done; wait; $answer"
while IFS='|' read -r name program options line; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086
    check "$name" 0 "$line"$'\n' "$judge" $options "$work/tasks/triangle.txt" "$work/solutions/$program"
done <<'EOF'
3000 bytes of output under --output-size 4K|writes-kib|--output-size 4K|accepted
3000 bytes of output under --output-size 2K|writes-kib|--output-size=2K|output limit exceeded
96 MiB under the default 256M|uses-memory||accepted
96 MiB under --memory 64M|uses-memory|--memory 64M|memory limit exceeded
0.4 s of CPU under --cpu-time 1|spins|--cpu-time 1|accepted
0.4 s of CPU under --cpu-time 0.2|spins|--cpu-time 0.2|time limit exceeded: CPU
1.5 s asleep under --wall-time 5|sleeps|--wall-time 5|accepted
1.5 s asleep under --wall-time 0.5|sleeps|--wall-time=0.5|time limit exceeded: wall clock
9 processes under the default 64|forks-8||accepted
9 processes under --processes 4|forks-8|--processes 4|run-time error: exit code 2 (a fork was refused at the processes limit)
EOF
# The CPU limit holds within a few ms in the box, and the measures say so.
"$judge" --cpu-time 0.3 "$work/tasks/sample.txt" "$work/solutions/slow" "$work/measures" >/dev/null
IFS=$'\t' read -r kind _ exit limit _ cpu _ <"$work/measures"
[ "$kind|$exit|$limit" = "time limit exceeded|SIGKILL|cpu-time" ] &&
    awk -v cpu="$cpu" 'BEGIN { exit !(cpu >= 0.3 && cpu < 0.4) }' || fail "--cpu-time 0.3: measures $(cat "$work/measures")"

# --slot N: the run on the Nth core the judge may use, in the box and
# without it; another free one when that one's lock is held (here by a
# flock of the test's own). The solution says where it runs.
solution where "grep Cpus_allowed_list /proc/self/status; $answer"
if [ "$(nproc)" -ge 2 ]; then
    read -r a b <<<"$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(c[0], c[1])')"
    mkdir -p "$work/locks"
    for mode in "" --no-box; do
        check "--slot 2 $mode" 0 "accepted${mode:+ (unboxed)}"$'\n' \
            env TMPDIR="$work/locks" taskset -c "$a,$b" "$judge" $mode --slot 2 --keep "$work/where" "$work/tasks/triangle.txt" "$work/solutions/where"
        grep -q "Cpus_allowed_list:[[:space:]]*$b$" "$work/where/stdout" || fail "--slot 2 $mode: ran on $(cat "$work/where/stdout")"
        flock "$work/locks/judgekit-cores.0/$b" sleep 30 &
        holder=$!
        for _ in $(seq 100); do pgrep -P "$holder" >/dev/null && break; sleep 0.1; done
        check "--slot 2 $mode, its core held" 0 "accepted${mode:+ (unboxed)}"$'\n' \
            env TMPDIR="$work/locks" taskset -c "$a,$b" "$judge" $mode --slot 2 --keep "$work/where" "$work/tasks/triangle.txt" "$work/solutions/where"
        grep -q "Cpus_allowed_list:[[:space:]]*$a$" "$work/where/stdout" || fail "--slot 2 $mode, its core held: ran on $(cat "$work/where/stdout")"
        # The lock is held by flock's child as well.
        pkill -P "$holder" 2>/dev/null || :
        wait "$holder" 2>/dev/null || :
    done
fi
check "--slot 0" 2 "" "$judge" --slot 0 "$work/tasks/triangle.txt" "$work/solutions/triangle"

# Limits in one form, as a batch records them; a bad one is refused before
# any run, with one line and status 2.
check "--print-limits" 0 $'cpu-time=1.5\nwall-time=20\nmemory=268435456\noutput-size=2048\nprocesses=64\nbox=yes\n' \
    "$judge" --cpu-time 1.50 --memory 256M --output-size=2K --print-limits
while IFS='|' read -r name options line; do
    # shellcheck disable=SC2086
    check "$name" 2 "" "$judge" $options "$work/tasks/triangle.txt" "$work/solutions/triangle"
    [ "$(cat "$work/stderr")" = "judgekit-judge: $line" ] || fail "$name: says '$(cat "$work/stderr")'"
done <<'EOF'
no CPU time|--cpu-time 0|--cpu-time: 0 is not a number of seconds from 0.001 to 86400
a size of no unit|--memory 1X|--memory: 1X is not a size from 4M to 1T
a memory below the least|--memory 1M|--memory: 1M is not a size from 4M to 1T
ten places of a second|--wall-time 1.0000000001|--wall-time: 1.0000000001 is not a number of seconds from 0.001 to 86400
a sign|--processes -1|--processes: -1 is not a number from 1 to 65536
an unknown option|--cpu 1|unknown option --cpu (see judgekit-judge --help)
EOF
check "a value missing" 2 "" "$judge" --cpu-time
[ "$(cat "$work/stderr")" = "judgekit-judge: --cpu-time needs a value (see judgekit-judge --help)" ] ||
    fail "a value missing: says '$(cat "$work/stderr")'"
check "no solution" 2 "" "$judge" "$work/tasks/triangle.txt"

# The run's files kept: the streams, output.txt, the box's measures; a
# later run into the same folder leaves nothing of the earlier one.
keep=$work/kept/run
check "kept files, accepted" 0 $'accepted\n' "$judge" --keep "$keep" "$work/tasks/triangle.txt" "$work/solutions/triangle"
[ "$(cat "$keep/output.txt")" = $'YES\n1 2 3' ] || fail "kept files: output.txt holds '$(cat "$keep/output.txt")'"
grep -qx 'status=exited' "$keep/measures" || fail "kept files: measures hold '$(cat "$keep/measures")'"
check "kept files, then an answer printed" 0 $'wrong answer: no output.txt (its standard output holds 10 bytes)\n' \
    "$judge" --keep "$keep" "$work/tasks/triangle.txt" "$work/solutions/prints-answer"
[ ! -e "$keep/output.txt" ] || fail "kept files: the earlier run's output.txt is still there"
[ "$(cat "$keep/stdout")" = $'YES\n1 2 3' ] || fail "kept files: stdout holds '$(cat "$keep/stdout")'"
check "kept files, capped" 0 $'output limit exceeded\n' "$judge" --keep "$keep" --output-size 64K "$work/tasks/triangle.txt" "$work/solutions/floods-stdout"
[ "$(stat -c %s "$keep/stdout")" = 65536 ] || fail "kept files: stdout past the cap: $(stat -c %s "$keep/stdout") bytes"

# Paths relative to the caller's folder: MEASURES is written there, TMPDIR
# holds the judge's folders, a task or solution named like an option is a
# file all the same after --; a MEASURES that cannot take the measures is a
# judge error, never a verdict with the judge error's status, and is left
# as it is.
in_here() {
    (cd "$work/here" && "$@")
}
cp "$work/tasks/triangle.txt" "$work/here/-task.txt"
cp "$work/solutions/triangle" "$work/here/--solution"
check "relative measures" 0 $'accepted\n' in_here "$judge" ../tasks/triangle.txt ../solutions/triangle m.txt
[[ $(cat "$work/here/m.txt" 2>/dev/null) == $'accepted\t\t0\tnone\t0\t'* ]] || fail "relative measures: m.txt holds '$(cat "$work/here/m.txt" 2>&1)'"
check "relative TMPDIR" 0 $'accepted\n' in_here env TMPDIR=rt "$judge" ../tasks/triangle.txt ../solutions/triangle
[ -z "$(ls -A "$work/here/rt")" ] || fail "relative TMPDIR: the judge left $(ls -A "$work/here/rt")"
check "task and solution named like options" 0 $'accepted\n' in_here "$judge" -- -task.txt --solution
check "measures that cannot be written" 2 $'judge error: cannot write the measures: /dev/full\n' \
    "$judge" "$work/tasks/triangle.txt" "$work/solutions/triangle" /dev/full
[ -c /dev/full ] || fail "measures that cannot be written: /dev/full is gone"
mkfifo "$work/measures.fifo"
check "measures a FIFO that no one reads" 2 "judge error: cannot write the measures: $work/measures.fifo"$'\n' \
    timeout 60 "$judge" "$work/tasks/triangle.txt" "$work/solutions/triangle" "$work/measures.fifo"
chmod -x "$work/here/-task.txt"
for case in "not executable|$work/tasks/triangle.txt|$work/here/-task.txt|the solution is not an executable file" \
            "a folder as the task|$work/tasks|$work/solutions/triangle|the task is not a file" \
            "no such task|$work/tasks/none|$work/solutions/triangle|the task is not a file"; do
    IFS='|' read -r name task program why <<<"$case"
    check "$name" 2 "judge error: $why"$'\n' "$judge" "$task" "$program"
done
# The judge runs the box and labelcheck beside it, never another on PATH.
mkdir "$work/alone"
cp "$judge" "$build/bin/labelcheck" "$work/alone/"
check "the box missing" 2 "judge error: $work/alone/judgekit-box is missing: the kit is not installed whole"$'\n' \
    env PATH="$build/bin:$PATH" "$work/alone/judgekit-judge" "$work/tasks/triangle.txt" "$work/solutions/triangle"

# Callers that ignore or block signals, or leave few descriptors: the same
# verdicts, or (too few descriptors) a judge error; never another status.
solution closed-pipe "exec perl -e 'pipe(R, W); close R; syswrite W, \"x\"'"
for case in "as is|" "ignoring SIGPIPE|\$SIG{PIPE} = 'IGNORE';" "ignoring SIGCHLD|\$SIG{CHLD} = 'IGNORE';" \
            "blocking SIGPIPE and SIGTERM|use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGPIPE, SIGTERM));"; do
    IFS='|' read -r name code <<<"$case"
    for mode in "" --no-box; do
        suffix=${mode:+ (unboxed)}
        check "a caller $name$suffix" 0 "run-time error: SIGPIPE$suffix"$'\n' \
            perl -e "$code exec @ARGV" "$judge" $mode "$work/tasks/triangle.txt" "$work/solutions/closed-pipe"
    done
done
# Nor does the judge leave its folder behind, or die of a signal: under a
# stack too small for it (it says so), or a file limit of 0 (the copy of
# the task fails).
mkdir -p "$work/tight-tmp"
for limit in "-n 0" "-n 3" "-n 4" "-n 5" "-n 8" "-n 11" "-n 16" "-n 20" "-n 64" "-s 16" "-s 64" "-f 0" "-f 10"; do
    status=0
    TMPDIR="$work/tight-tmp" sh -c 'ulimit $0; exec "$@"' "$limit" "$judge" "$work/tasks/triangle.txt" "$work/solutions/triangle" \
        >/dev/null 2>"$work/tight.err" || status=$?
    case $status in 0 | 2) ;; *) fail "ulimit $limit: status $status" ;; esac
    [ -z "$(ls -A "$work/tight-tmp")" ] || fail "ulimit $limit: the judge left $(ls -A "$work/tight-tmp")"
    rm -rf "$work/tight-tmp"/*
done
check "ulimit -s 16" 2 "" sh -c 'ulimit -s 16; exec "$@"' sh "$judge" "$work/tasks/triangle.txt" "$work/solutions/triangle"
[ "$(cat "$work/stderr")" = "judgekit-judge: the judge needs a stack limit (ulimit -s) of 1 MiB at least, and may not raise it" ] ||
    fail "ulimit -s 16: says '$(cat "$work/stderr")'"
check "ulimit -f 0" 2 $'judge error: cannot copy the task: File too large\n' sh -c 'ulimit -f 0; exec "$@"' sh "$judge" "$work/tasks/triangle.txt" "$work/solutions/triangle"

running() {  # running PID...: one of them is a process that has not ended
    local pid
    for pid in "$@"; do
        case $(ps -o stat= -p "$pid" 2>/dev/null) in '' | Z*) ;; *) return 0 ;; esac
    done
    return 1
}

# Without the box a leftover is ended with the run, whatever group or
# session it made and signal it ignores: none is running once the verdict is
# out.
solution leaves-one "setsid sh -c 'trap \"\" TERM HUP; echo \$\$ >\"$work/leftover\"; exec sleep 600' & sleep 0.5; $answer"
rm -f "$work/leftover"
check "a leftover in a session of its own, unboxed" 0 $'accepted (unboxed)\n' \
    "$judge" --no-box "$work/tasks/triangle.txt" "$work/solutions/leaves-one"
if read -r leftover <"$work/leftover"; then
    ! running "$leftover" || { fail "unboxed: the leftover outlived the verdict"; kill -s KILL "$leftover"; }
else
    fail "unboxed leftover: it never ran"
fi

# A judge stopped while the solution runs takes the run with it: told to
# stop (SIGTERM, SIGINT or SIGHUP to its process group, as GNU parallel and
# a terminal send them) it ends the run at once, says it was interrupted and
# leaves nothing in TMPDIR; killed outright (SIGKILL), it takes the box with
# it all the same (the box's death signal), and only the judge's folder is
# left. The solution is found by its uid, a box's (the box tests' own, 900
# and up, are left out).
solution sleeper "exec sleep 600"
box_running() {
    ps -eo uid=,comm= | awk '$1 >= 60000 && $1 < 60900 && $2 == "sleep" { found = 1 } END { exit !found }'
}
for case in "TERM|judge error: the judge was interrupted|2" "INT|judge error: the judge was interrupted|2" \
            "HUP|judge error: the judge was interrupted|2" "KILL||137"; do
    IFS='|' read -r signal line expected <<<"$case"
    rm -rf "$work/stopped-tmp"
    mkdir "$work/stopped-tmp"
    # Started with SIGINT at its default: a job in the background of a shell
    # without job control would ignore it.
    TMPDIR="$work/stopped-tmp" setsid env --default-signal=INT "$judge" "$work/tasks/triangle.txt" \
        "$work/solutions/sleeper" >"$work/stopped.out" 2>/dev/null &
    pid=$!
    for _ in $(seq 600); do box_running && break; sleep 0.1; done
    box_running || fail "stopped by $signal: the solution never ran"
    kill -s "$signal" -- "-$pid"
    status=0
    wait "$pid" 2>/dev/null || status=$?
    [ "$status" = "$expected" ] || fail "stopped by $signal: status $status, expected $expected"
    [ "$(cat "$work/stopped.out")" = "$line" ] || fail "stopped by $signal: says '$(cat "$work/stopped.out")'"
    # Well before the wall clock of 20 s.
    for _ in $(seq 100); do box_running || break; sleep 0.1; done
    ! box_running || fail "stopped by $signal: the run outlived the judge by 10 s"
    left=$(ls -A "$work/stopped-tmp")
    if [ "$signal" = KILL ]; then
        [[ $left == judgekit-judge.* ]] || fail "killed: TMPDIR holds '$left'"
    else
        [ -z "$left" ] || fail "stopped by $signal: the judge left $left"
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "judgekit-judge gives each run its verdict"
