#!/bin/sh
# Fuzzes labelcheck for SECONDS seconds (default 60), starting from the seeds
# beside this script. Everything the run writes goes to a fresh temporary
# folder, never into the repository. Status 0 when nothing was found; on a
# finding, libFuzzer's status, and the folder with the input that caused it is
# kept and named.
#
#   labelcheck/fuzz/run-fuzz.sh [SECONDS [FUZZER]]
#
# FUZZER is the fuzz target; it defaults to the one of the sanitize preset
# that looks for crashes. The differential target, which also compares the
# verdicts of the fast path's builds with the exact reading, is beside it:
#   cmake --preset sanitize && cmake --build build-sanitize -j2
#   labelcheck/fuzz/run-fuzz.sh 3600
#   labelcheck/fuzz/run-fuzz.sh 36000 build-sanitize/fuzz/labelcheck_diff_fuzz
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=${2:-$here/../../build-sanitize/fuzz/labelcheck_fuzz}

work=$(mktemp -d "${TMPDIR:-/tmp}/labelcheck-fuzz.XXXXXX")
mkdir "$work/corpus"

# -close_fd_mask=3: the verdicts of millions of runs are not wanted; libFuzzer
# and the sanitizers keep a standard error of their own for their reports.
status=0
TMPDIR=$work "$fuzzer" \
    -max_total_time="$seconds" -timeout=10 -max_len=8192 -close_fd_mask=3 \
    -dict="$here/labelcheck.dict" -artifact_prefix="$work/" \
    "$work/corpus" "$here/seeds" || status=$?

if [ "$status" -eq 0 ]; then
    rm -rf "$work"
else
    echo "run-fuzz.sh: finding kept in $work" >&2
fi
exit "$status"
