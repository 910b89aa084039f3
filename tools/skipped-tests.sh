#!/usr/bin/env bash
# Prints each test that the last ctest run in BUILD_DIR skipped, with the
# reason the test gave (the message of its GTEST_SKIP, or the last line of
# its output), so that a skip is never silent.
# Usage: tools/skipped-tests.sh BUILD_DIR
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk -v tree="$1" '
    /^[0-9]+\/[0-9]+ Test: / {
        name = $0
        sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
        sub(/  # GetParam\(\) = .*/, "", name)
        reason = ""; last = ""; output = 0; skip = 0
        next
    }
    /^Output:$/ { output = 1; next }
    /^<end of output>$/ { output = 0; next }
    output && /:[0-9]+: Skipped$/ { skip = 1; next }
    output && /^\[  SKIPPED \] / { skip = 0; next }
    output && skip && $0 != "" { reason = reason (reason == "" ? "" : " ") $0; next }
    output && $0 != "" && !/^-+$/ { last = $0; next }
    !output && /^(Skip regular expression found in output|Test Skipped)/ {
        if (!count++)
            print "Tests skipped in " tree ", and why:"
        print "  " name ": " (reason != "" ? reason : last != "" ? last : "(no reason given)")
    }
' "$log"
