#!/usr/bin/env bash
# The judge's and the batch's costs on this machine, beside runs with no
# judge at all: judgekit-judge's own cost a run (boxed and unboxed) beside
# the solution and labelcheck run bare; judgekit-batch -j 1 a run, here and
# over ssh to an sshd of its own on 127.0.0.1; the speed-up of one run a
# core; and the CPU time of a solution of fixed work alone and beside the
# others, in the batch and bare (each pinned to a core of its own), so that
# the batch's spread shows beside the machine's own. Whole-process wall
# clock, so a busy machine shows in the figures: compare them within one
# run. As root (the box needs it).
# Usage: bench/batch.sh BIN_DIR [RUNS]   (BIN_DIR: the programs and scripts)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
bin=$(cd "$1" && pwd)
runs=${2:-100}
export PATH="$bin:$PATH"
work=$(mktemp -d)
sshd_pid=
trap '[ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null; rm -rf "$work"' EXIT
cores=$(nproc)

now() { date +%s.%N; }
per_run() {  # per_run START RUNS: milliseconds a run since START
    echo "$1 $(now) $2" | awk '{ printf "%.1f", 1000 * ($2 - $1) / $3 }'
}

g++ -O2 -o "$work/correct" examples/solutions/correct.cpp
g++ -O2 -o "$work/fixed" bench/batch_work.cpp
mkdir "$work/tasks" "$work/quick" "$work/heavy"
printf '3 3\n1 2\n2 3\n3 1\n' >"$work/tasks/triangle.txt"
for i in $(seq -w "$runs"); do ln "$work/correct" "$work/quick/q$i"; done
for i in $(seq -w "$cores"); do ln "$work/fixed" "$work/heavy/h$i"; done

echo "## judgekit-judge: its own cost a run, beside the solution and labelcheck run bare"
for mode in "in the box|" "unboxed|--no-box"; do
    IFS='|' read -r name option <<<"$mode"
    printf '%s: ' "$name"
    python3 bench/judge_cost.py "$bin" "$work/tasks/triangle.txt" "$work/correct" "$runs" $option
done

echo
echo "## judgekit-batch -j 1: a run ($runs runs of the correct solution on a triangle)"
start=$(now)
judgekit-batch -j 1 "$work/quick" "$work/tasks" "$work/out-local" >/dev/null
echo "on this machine: $(per_run "$start" "$runs") ms a run"
source "$source/tests/sshd.sh"
if sshd_start "$work/ssh" "$bin" 2>/dev/null; then
    sshd_host judge "$sshd_port"
    echo judge >"$work/one"
    start=$(now)
    judgekit-batch -j 1 -S "$work/one" "$work/quick" "$work/tasks" "$work/out-ssh" >/dev/null
    echo "over ssh to one machine (this one, through its sshd on 127.0.0.1): $(per_run "$start" "$runs") ms a run"
else
    echo "over ssh: no sshd could be started here"
fi

echo
echo "## judgekit-batch: $cores runs of fixed work, one at a time and one a core ($cores cores)"
start=$(now)
judgekit-batch -j 1 "$work/heavy" "$work/tasks" "$work/out-one" >/dev/null
one=$(per_run "$start" 1)
start=$(now)
judgekit-batch "$work/heavy" "$work/tasks" "$work/out-all" >/dev/null
all=$(per_run "$start" 1)
echo "$one $all $cores" | awk '{ printf "one at a time: %.2f s; one a core: %.2f s; speed-up %.2f on %d cores\n", $1 / 1000, $2 / 1000, $1 / $2, $3 }'
cpu() {  # cpu RESULTS_CSV: the mean CPU seconds of its runs
    python3 -c 'import csv, sys, statistics; print("%.4f" % statistics.mean(float(r["cpu_seconds"]) for r in csv.DictReader(open(sys.argv[1]))))' "$1"
}
alone=$(cpu "$work/out-one/results.csv") beside=$(cpu "$work/out-all/results.csv")
# The same work bare, pinned: alone on core 0, then on each core at once.
bare_cpu() {  # bare_cpu CORES...: the mean CPU seconds of the work, one a core at once
    python3 - "$work/fixed" "$@" <<'PY'
import os, resource, subprocess, sys
program, cores = sys.argv[1], sys.argv[2:]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
folders = []
for core in cores:
    folder = os.path.join(os.path.dirname(program), "bare-" + core)
    os.makedirs(folder, exist_ok=True)
    folders.append(subprocess.Popen(["taskset", "-c", core, program], cwd=folder))
for p in folders:
    p.wait()
after = resource.getrusage(resource.RUSAGE_CHILDREN)
used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print("%.4f" % (used / len(cores)))
PY
}
bare_alone=$(bare_cpu 0)
# shellcheck disable=SC2046
bare_beside=$(bare_cpu $(seq 0 $((cores - 1))))
echo "$alone $beside $bare_alone $bare_beside $((cores - 1))" | awk '{
    printf "CPU time a run: in the batch alone %.3f s, beside %d others %.3f s (%+.1f%%)\n", $1, $5, $2, 100 * ($2 - $1) / $1
    printf "                bare, pinned: alone %.3f s, beside %d others %.3f s (%+.1f%%)\n", $3, $5, $4, 100 * ($4 - $3) / $3 }'
