#!/usr/bin/env bash
# Runs the README's short run of each program and the walkthrough of
# docs/judging.md as they stand there: the first block of commands ("$ "
# lines) of each, in a folder laid out as a clone with the programs built, its
# output compared with the lines the page shows; and checks that the lines
# docs/judging.md quotes from the judge (judge/judge.cpp, which
# examples/judge.sh runs) are in it.
# Usage: judge_walkthrough_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# section FILE HEADING: the lines under a heading, up to the next heading of
# its level or above.
section() {
    awk -v heading="$2" '
        $0 == heading { inside = 1; next }
        /^##? / { inside = 0 }
        inside' "$source/$1"
}
# block N: a section's code blocks (stdin), as lines of 4 spaces and text; a
# blank line or prose ends a block.
block() {
    awk -v want="$1" '
        /^    / { if (!open) { blocks++; open = 1 } if (blocks == want) print substr($0, 5); next }
        { open = 0 }
    '
}

# A clone with the programs built: the pages run from its top folder.
mkdir "$work/clone" "$work/tmp"
ln -s "$source/examples" "$source/labelcheck" "$work/clone/"
ln -s "$build" "$work/clone/build"

# run_first_block NAME TEXT: runs the text's first block of commands and
# compares what it prints with the lines shown under them.
run_first_block() {
    local walkthrough commands expected actual
    walkthrough=$(block 1 <<<"$2")
    commands=$(sed -n 's/^\$ //p' <<<"$walkthrough")
    expected=$(grep -v '^\$ ' <<<"$walkthrough" || true)
    if [ -z "$commands" ]; then
        fail "no commands in $1"
        return
    fi
    actual=$(cd "$work/clone" && TMPDIR="$work/tmp" bash -c "$commands" 2>&1) || fail "a command of $1 failed"
    if [ "$actual" != "$expected" ]; then
        fail "the output of $1 differs from the page's:"
        diff <(echo "$expected") <(echo "$actual") || true
    fi
}

run_first_block "README.md's short run" "$(section README.md '## A short run of each program')"
judging=$(section docs/judging.md "# A judge's run")
run_first_block "docs/judging.md's walkthrough" "$judging"

while IFS= read -r line; do
    case $line in
        '' | '#'*) continue ;;
    esac
    grep -qF -- "$line" "$source/judge/judge.cpp" || fail "judge/judge.cpp lacks docs/judging.md's line: $line"
done < <(block 2 <<<"$judging")
[ -n "$(block 2 <<<"$judging")" ] || fail "docs/judging.md quotes no line of judge/judge.cpp"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "the README's short run and the judge walkthrough run as written"
