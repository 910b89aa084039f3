#!/usr/bin/env bash
# Runs every test of the kit: the Linux build with g++ (which also drives the
# Windows programs under wine), and a clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer that runs the same tests plus a short fuzz run.
# Compiler warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."
# No test reads the caller's standard input: a terminal, a closed descriptor
# or a CI runner's pipe all become /dev/null here, so a run is the same anywhere.
exec </dev/null
tools/install-deps.sh all

# KIT_TESTS: the cross build also makes the Windows programs that the tests
# run under execlet.exe.
cmake --preset windows -DKIT_WERROR=ON -DKIT_TESTS=ON >/dev/null
cmake --build build-windows -j2
cmake --preset sanitize -DKIT_TESTS=ON -DKIT_WERROR=ON >/dev/null
cmake --build build-sanitize -j2
cmake --preset default -DKIT_TESTS=ON -DKIT_WERROR=ON -DKIT_WINDOWS_BIN="$PWD/build-windows/bin" >/dev/null
cmake --build build -j2

# The Windows programs run under wine in a prefix of the tests' own,
# build/wine-prefix: the first test (WinePrefix) makes and sets it up.

# A test that cannot show what it checks here skips itself; each run ends
# with the list of skipped tests and their reasons, after a failure too.
run_tests() {  # run_tests BUILD_DIR
    local status=0
    ctest --test-dir "$1" -j2 --output-on-failure --no-label-summary --no-tests=error || status=$?
    tools/skipped-tests.sh "$1"
    return $status
}
run_tests build-sanitize
run_tests build
