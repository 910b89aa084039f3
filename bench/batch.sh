#!/usr/bin/env bash
# The batch judge's costs on this machine: its overhead a run beside
# examples/judge.sh in a plain loop (one run at a time both), the speed-up of
# one run a core over one run at a time, and the CPU time a solution of fixed
# work is measured at alone and beside others. Whole-process wall clock, so
# a busy machine shows in the figures: compare them within one run.
# Usage: bench/batch.sh BIN_DIR [RUNS]   (BIN_DIR: the programs and scripts)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "$1" && pwd)
runs=${2:-40}
export PATH="$bin:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

now() { date +%s.%N; }
seconds() { echo "$1 $2" | awk '{ printf "%.2f", $2 - $1 }'; }

g++ -O2 -o "$work/correct" examples/solutions/correct.cpp
g++ -O2 -o "$work/fixed" bench/batch_work.cpp
mkdir "$work/tasks" "$work/quick" "$work/heavy"
printf '3 3\n1 2\n2 3\n3 1\n' >"$work/tasks/triangle.txt"
for i in $(seq -w "$runs"); do ln "$work/correct" "$work/quick/q$i"; done
for i in $(seq -w $((4 * cores))); do ln "$work/fixed" "$work/heavy/h$i"; done

echo "## judgekit-batch: overhead a run ($runs runs of the correct solution on a triangle, one at a time)"
start=$(now)
for s in "$work"/quick/*; do examples/judge.sh "$work/tasks/triangle.txt" "$s" >/dev/null; done
loop=$(seconds "$start" "$(now)")
start=$(now)
judgekit-batch -j 1 "$work/quick" "$work/tasks" "$work/out-quick" >/dev/null
batch=$(seconds "$start" "$(now)")
echo "$loop $batch $runs" | awk '{ printf "judge.sh in a loop: %.2f s (%.1f ms a run)\njudgekit-batch -j 1: %.2f s (%.1f ms a run)\noverhead: %.1f ms a run\n", $1, 1000 * $1 / $3, $2, 1000 * $2 / $3, 1000 * ($2 - $1) / $3 }'

echo
echo "## judgekit-batch: $((4 * cores)) runs of fixed work, one at a time and one a core ($cores cores)"
start=$(now)
judgekit-batch -j 1 "$work/heavy" "$work/tasks" "$work/out-one" >/dev/null
one=$(seconds "$start" "$(now)")
start=$(now)
judgekit-batch "$work/heavy" "$work/tasks" "$work/out-all" >/dev/null
all=$(seconds "$start" "$(now)")
echo "$one $all $cores" | awk '{ printf "one at a time: %.2f s; one a core: %.2f s; speed-up %.2f on %d cores\n", $1, $2, $1 / $2, $3 }'
cpu() {  # cpu RESULTS_CSV: the mean CPU seconds of its runs
    awk -F, 'NR > 1 { sum += $7; n++ } END { printf "%.3f", sum / n }' "$1"
}
alone=$(cpu "$work/out-one/results.csv") beside=$(cpu "$work/out-all/results.csv")
echo "$alone $beside" | awk '{ printf "CPU time a run: alone %.3f s, side by side %.3f s (%+.1f%%)\n", $1, $2, 100 * ($2 - $1) / $1 }'
