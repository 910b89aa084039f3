#!/usr/bin/env bash
# Runs every test of the kit: the Linux build with g++ (which also drives the
# Windows programs under wine), and a clang build with AddressSanitizer and
# UndefinedBehaviorSanitizer that runs the same tests plus a short fuzz run.
# Compiler warnings fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh all

cmake --preset windows -DKIT_WERROR=ON >/dev/null
cmake --build build-windows -j2
cmake --preset sanitize -DKIT_WERROR=ON >/dev/null
cmake --build build-sanitize -j2
cmake --preset default -DKIT_TESTS=ON -DKIT_WERROR=ON -DKIT_WINDOWS_BIN="$PWD/build-windows/bin" >/dev/null
cmake --build build -j2

# The first start of wine builds its prefix, which takes a while and talks on
# standard error; do it here rather than inside a test.
WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

ctest --test-dir build-sanitize -j2 --output-on-failure --no-label-summary
ctest --test-dir build -j2 --output-on-failure --no-label-summary
