#!/usr/bin/env bash
# Builds the kit optimised with its benchmarks and prints the figures: the
# addInto paths (Google Benchmark), and whole programs side by side with
# hyperfine against their baselines. Medians and ratios: the machines are
# shared and noisy. Takes several minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh all
if ! command -v hyperfine >/dev/null || [ ! -x /usr/bin/time ]; then
    [ "$(id -u)" = 0 ] && sudo="" || sudo=sudo
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq hyperfine time >/dev/null
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF -DKIT_BENCH=ON >/dev/null
cmake --build build-bench -j2 >/dev/null
bin="$PWD/build-bench/bin"
data="$PWD/build-bench/data"
json="$PWD/build-bench/json"
mkdir -p "$json"
python3 bench/make_inputs.py "$data"

echo "## termcalc's additions (Google Benchmark: $bin/addinto_bench)"
"$bin/addinto_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$json/addinto.json" --benchmark_out_format=json 2>/dev/null \
    | grep -E "_median|Benchmark|----"
python3 bench/addinto_ratios.py "$json/addinto.json"

# hyperfine subtracts the cost of the shell that does the redirection.
for stream in random 498 small; do
    in="$data/termcalc-$stream.txt"
    hyperfine --warmup 1 --runs 5 --export-json "$json/termcalc-$stream.json" \
        "$bin/termcalc_straight < $in" "$bin/termcalc < $in" "python3 bench/peer/termcalc.py < $in" >/dev/null
done
python3 bench/report.py "termcalc, 100,000 queries per stream: N in 0..498, N = 498, N in 0..20" \
    "$json/termcalc-random.json" "$json/termcalc-498.json" "$json/termcalc-small.json"

if [ -x "$bin/labelcheck" ]; then
    # 100 MB label lines of plain labels, then of labels with a sign, a
    # leading zero, a carriage return or a trailing letter, then of short
    # labels after tokens longer than a window, then of tokens whose number
    # ends at the last byte of a window (fixed and of random make-up); the
    # largest task.
    lines="line-100mb line-100mb-signs line-100mb-zeros line-100mb-cr line-100mb-letters"
    lines+=" line-100mb-long65 line-100mb-long65-signs line-100mb-long65-zeros line-100mb-long65-tabs"
    lines+=" line-100mb-tabs64 line-100mb-long100 line-100mb-end64 line-100mb-end64-random"
    reports=()
    for dir in $lines largest; do
        # -i: a 100 MB answer is judged to the end and rejected (status 1).
        (cd "$data/$dir" && hyperfine -N -i --warmup 2 --runs 20 \
            --export-json "$json/labelcheck-$dir.json" \
            -n "(in $dir) cat output.txt" "cat output.txt" -n "(in $dir) $bin/labelcheck" "$bin/labelcheck" >/dev/null)
        reports+=("$json/labelcheck-$dir.json")
    done
    python3 bench/report.py "labelcheck: 100 MB label lines of each kind against cat of the same file; the largest task" \
        "${reports[@]}"
    echo
    echo "### labelcheck against cat in CPU time (user and system): the least of 20 runs each, side by side"
    echo
    folders=()
    for dir in $lines; do
        folders+=("$data/$dir")
    done
    python3 bench/cpu_times.py 20 "$bin/labelcheck" "${folders[@]}"
    echo
    echo "labelcheck peak memory (KiB):"
    echo "- 1 MB answer: $(python3 bench/peak_memory.py "$data/line-1mb" "$bin/labelcheck")"
    for dir in $lines; do
        echo "- $dir: $(python3 bench/peak_memory.py "$data/$dir" "$bin/labelcheck")"
    done
fi

if [ -x "$bin/labelcheck-validator" ]; then
    # The judges' adapters' own cost a call, beside a bare labelcheck on the
    # same task and answer (interleaved, medians): the largest task accepted,
    # and a wrong answer on it.
    echo "labelcheck's adapters, their own cost a call (goal: at most 0.5 ms):"
    python3 bench/adapter_cost.py "$bin" "$data/largest" 300
    echo
fi

if [ -x "$bin/execlet" ]; then
    hyperfine -N --warmup 50 --runs 500 --export-json "$json/execlet.json" \
        "/bin/true" "$bin/execlet x /bin/true" "env /bin/true" "timeout 10 /bin/true" >/dev/null
    python3 bench/report.py "execlet: the cost of one run of /bin/true" "$json/execlet.json"
fi

bench/hardening.sh "$bin" "$data" "$json"

# The judge's own cost a run beside a bare run, the batch's a run here and
# over ssh, the speed-up of one run a core, CPU time alone and side by side.
# Needs root (the box).
echo
if [ "$(id -u)" = 0 ]; then
    bench/batch.sh "$bin"
fi

# The box: a whole run of /bin/true in judgekit-box beside a bare run and a
# bare bubblewrap box, alone and 15 at once. Needs root.
if [ -x "$bin/judgekit-box" ] && [ "$(id -u)" = 0 ]; then
    command -v bwrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bubblewrap >/dev/null
    bench/box.sh "$bin"
fi
