#!/bin/sh
# Judges one solution of the graph-labelling task the way a judge machine
# does, and prints one verdict line: judgekit-judge does the judging, the
# same for one run and for a batch. From a clone it runs the one the build
# made (build/bin), else the one on PATH (the package's).
# Usage: examples/judge.sh [JUDGE OPTION]... TASK SOLUTION   (as root: the box needs it)
# Exit status: 0 a verdict was printed, 2 judge error.
set -eu
[ $# -ge 2 ] || { echo "usage: judge.sh [JUDGE OPTION]... TASK SOLUTION" >&2; exit 2; }
judge=$(dirname "$0")/../build/bin/judgekit-judge
[ -x "$judge" ] || judge=judgekit-judge
exec "$judge" "$@"
