#!/bin/sh
# Judges one solution of the graph-labelling task the way a judge machine
# does, and prints one verdict line: judge/judgekit-judge (installed as
# judgekit-judge) does the judging, the same for one run and for a batch.
# Usage: examples/judge.sh TASK SOLUTION   (execlet and labelcheck on PATH)
# Exit status: 0 a verdict was printed, 2 judge error.
set -eu
[ $# = 2 ] || { echo "usage: judge.sh TASK SOLUTION" >&2; exit 2; }
exec "$(dirname "$0")/../judge/judgekit-judge" "$1" "$2"
