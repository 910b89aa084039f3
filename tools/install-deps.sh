#!/usr/bin/env bash
# Installs the Debian packages the kit's build and tests need, when missing.
# Usage: tools/install-deps.sh [build|windows|all|arm64|s390x]   (build: just
# enough to build and run the Linux programs; windows: also the Windows cross
# build and wine; all: also the tests; arm64, s390x: what tools/cross-test.sh
# needs for that processor)
set -euo pipefail

need=()
want() {  # want PACKAGE FILE: the package is needed when FILE is missing
    [ -e "$2" ] || need+=("$1")
}
want_cmd() {
    command -v "$2" >/dev/null 2>&1 || need+=("$1")
}

want_cmd cmake cmake
want_cmd g++ g++
want_cmd make make
# judgekit-batch runs its runs with GNU parallel.
want_cmd parallel parallel
if [ "${1:-all}" = windows ] || [ "${1:-all}" = all ]; then
    want_cmd g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix
    want wine64 /usr/lib/wine/wine64
    want_cmd python3 python3  # packs the zip again, reproducibly
fi
if [ "${1:-all}" = all ]; then
    want_cmd clang clang++
    want libclang-rt-14-dev /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
    want libgtest-dev /usr/include/gtest/gtest.h
    want libbenchmark-dev /usr/include/benchmark/benchmark.h
    want_cmd groff-base groff
    want_cmd mandoc mandoc
    want_cmd dpkg-dev dpkg-shlibdeps
    want_cmd file file
    want_cmd lintian lintian
    # The problem package's tasks; and the judge's tests run a Python
    # solution in the box, which holds /usr but no one's PATH.
    want python3 /usr/bin/python3
    # The judge's tests run a Java solution, made from its source there.
    want_cmd default-jdk-headless javac
    # The benchmarks' peak memory of a run.
    want time /usr/bin/time
    want_cmd zip zip
    want_cmd unzip unzip
    # The batch judge over ssh: rsync for parallel's copies, and an ssh
    # server and client for a second machine on 127.0.0.1.
    want_cmd rsync rsync
    want_cmd openssh-client ssh
    want openssh-server /usr/sbin/sshd
    # The results page, opened in a real browser.
    want chromium /usr/bin/chromium
fi

# The cross compiler, qemu-user to run what it builds, GoogleTest's sources to
# build for that processor, and dpkg-deb for its package.
case "${1:-all}" in
arm64)
    want_cmd g++-aarch64-linux-gnu aarch64-linux-gnu-g++
    want_cmd qemu-user qemu-aarch64
    ;;
s390x)
    want_cmd g++-s390x-linux-gnu s390x-linux-gnu-g++
    want_cmd qemu-user qemu-s390x
    ;;
esac
case "${1:-all}" in
arm64 | s390x)
    want googletest /usr/src/googletest/CMakeLists.txt
    want_cmd dpkg-dev dpkg-shlibdeps
    ;;
esac

if [ ${#need[@]} -gt 0 ]; then
    echo "Installing: ${need[*]}"
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    # No service starts while installing (openssh-server's sshd above all):
    # a policy-rc.d that refuses, unless one is there already.
    policy=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        policy=/usr/sbin/policy-rc.d
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
    fi
    status=0
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null || status=$?
    [ -z "$policy" ] || $sudo rm -f "$policy"
    exit $status
fi
