#!/usr/bin/env bash
# Judges one solution of the graph-labelling task the way a judge machine
# does, and prints one verdict line. The solution runs under execlet in a
# fresh folder holding the task as input.txt, within the limits below; then
# labelcheck judges the output.txt the solution wrote there.
# Usage: examples/judge.sh TASK SOLUTION   (execlet and labelcheck on PATH)
set -u
[ $# = 2 ] || { echo "usage: judge.sh TASK SOLUTION" >&2; exit 2; }
task=$(realpath "$1") solution=$(realpath "$2") || exit 2
run=$(mktemp -d) || exit 2
trap 'rm -rf "$run"' EXIT
cd "$run" && cp "$task" input.txt || exit 2

# Limits: 1 s of CPU, 1024 KiB of file, 256 MiB of memory, no core file, 20 s
# of wall clock.
# ulimit -t sets the soft and the hard CPU limit to the same value, so that
# the kernel kills the solution with signal 9 at the limit: execlet's status 2.
# (A soft limit below the hard one sends signal 24 first: status 1, read here
# as a run-time error.) timeout ends execlet, and the solution with it, at
# the wall-clock limit and exits with 124 (137 if it had to use -k). The wall
# clock is generous, for a busy machine: it is there for a solution that
# waits instead of computing.
(ulimit -t 1 -f 1024 -v 262144 -c 0 && exec timeout -k 1 20 execlet x "$solution") </dev/null >run.out 2>run.err
status=$?
# execlet's report ends the last line, after the solution's own output.
report=$(tail -n 1 run.out)
case $status in
    0) ;;
    1) echo "run-time error: ${report##*Run-time error: }"; exit 0 ;;
    2) echo "time limit exceeded: CPU"; exit 0 ;;
    124 | 137) echo "time limit exceeded: wall clock"; exit 0 ;;
    *) echo "judge error: execlet status $status: $report"; exit 2 ;;
esac

labelcheck >verdict.out 2>verdict.err
status=$?
case $status in
    0) echo "accepted" ;;
    1) echo "wrong answer ($(cat verdict.err)): $(iconv -f CP866 -t UTF-8 verdict.out)" ;;
    *) echo "judge error: labelcheck status $status: $(cat verdict.err)"; exit 2 ;;
esac
