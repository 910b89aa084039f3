#!/usr/bin/env bash
# Builds the kit by hand, as docs/building.md says, on a machine without GoogleTest
# (find_package is told to find nothing): the default preset must build the
# four programs and no test, saying why; asking for the tests must fail and
# name what to install.
# Usage: no_googletest_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
cd "$1"

# CMake wraps its messages: read them with every run of blanks and line ends
# as one space.
says() {  # says LOG TEXT
    tr -s ' \n' '  ' <"$1" | grep -qF -- "$2"
}

if cmake --preset default -B "$work/auto" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/auto.log" 2>&1; then
    says "$work/auto.log" "GoogleTest was not found: the programs are built, their tests are not" ||
        fail "no word that the tests are left out: $(cat "$work/auto.log")"
    # One job: the tests around it run two at a time already.
    cmake --build "$work/auto" -j1 >"$work/build.log" 2>&1 || fail "the build failed: $(tail -n 20 "$work/build.log")"
    for program in execlet hello labelcheck termcalc; do
        [ -x "$work/auto/bin/$program" ] || fail "$program was not built"
    done
    [ ! -e "$work/auto/tests" ] || fail "test programs were built: $(ls "$work/auto/tests")"
else
    fail "configuring without GoogleTest failed: $(cat "$work/auto.log")"
fi

if cmake --preset default -B "$work/on" -DKIT_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/on.log" 2>&1; then
    fail "KIT_TESTS=ON configured without GoogleTest"
fi
says "$work/on.log" "apt-get install libgtest-dev" || fail "KIT_TESTS=ON does not say what to install: $(cat "$work/on.log")"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "without GoogleTest: the programs build, the tests say what they need"
