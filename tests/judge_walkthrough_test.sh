#!/usr/bin/env bash
# Runs the walkthrough of the README's "A judge's run" as it stands there: the
# first block of commands ("$ " lines) in a folder laid out as a clone with
# the programs built, its output compared with the lines the README shows;
# and checks that the lines the README quotes from examples/judge.sh are in
# the script.
# Usage: judge_walkthrough_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# The section's code blocks, as lines of 4 spaces and text; a blank line or
# prose ends a block. Block 1 is the walkthrough, block 2 the script's heart.
section=$(awk '/^## A judge.s run$/ { inside = 1; next } /^## / { inside = 0 } inside' "$source/README.md")
block() {
    awk -v want="$1" '
        /^    / { if (!open) { blocks++; open = 1 } if (blocks == want) print substr($0, 5); next }
        { open = 0 }
    ' <<<"$section"
}
walkthrough=$(block 1)
commands=$(sed -n 's/^\$ //p' <<<"$walkthrough")
expected=$(grep -v '^\$ ' <<<"$walkthrough" || true)
[ -n "$commands" ] || fail "no walkthrough in the README's section \"A judge's run\""

# A clone with the programs built: the README runs from its top folder.
mkdir "$work/clone" "$work/tmp"
ln -s "$source/examples" "$source/labelcheck" "$work/clone/"
ln -s "$build" "$work/clone/build"
actual=$(cd "$work/clone" && TMPDIR="$work/tmp" bash -c "$commands" 2>&1) || fail "a command failed"
if [ "$actual" != "$expected" ]; then
    fail "the walkthrough's output differs from the README's:"
    diff <(echo "$expected") <(echo "$actual") || true
fi

while IFS= read -r line; do
    case $line in
        '' | '#'*) continue ;;
    esac
    grep -qF -- "$line" "$source/examples/judge.sh" || fail "examples/judge.sh lacks the README's line: $line"
done < <(block 2)
[ -n "$(block 2)" ] || fail "the README quotes no line of examples/judge.sh"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "the README's judge walkthrough runs as written"
