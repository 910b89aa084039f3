#!/usr/bin/env bash
# Cross-builds the kit for another processor with Debian's cross compiler and
# runs its tests there under qemu-user: arm64 (what more and more judge
# machines are) and s390x (big-endian, so that no code may assume the order
# of the bytes in a word). Then checks that processor's Debian package.
# Usage: tools/cross-test.sh arm64|s390x      (tree: build-ARCH/)
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-}
case "$arch" in
arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 byteorder=le machine=b7 flags= ;;
# GCC 12 for s390x warns, wrongly, that the C++ library's string
# concatenation (in the tests) copies overlapping bytes: a false positive of
# -Wrestrict at -O2 that stays a warning here.
s390x) triple=s390x-linux-gnu qemu=qemu-s390x byteorder=be machine=16 flags=-Wno-error=restrict ;;
*)
    echo "usage: tools/cross-test.sh arm64|s390x" >&2
    exit 2
    ;;
esac
tools/install-deps.sh "$arch"
build=build-$arch
started=$(date +%s)

# GoogleTest for that processor, built once from the sources Debian ships.
gtest=$PWD/$build/googletest
if [ ! -f "$gtest/installed/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triple.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/installed" >/dev/null
    cmake --build "$gtest" -j2 >/dev/null
    cmake --install "$gtest" >/dev/null
fi

cmake --preset "$arch" -DKIT_TESTS=ON -DKIT_WERROR=ON -DCMAKE_CXX_FLAGS="$flags" \
    -DGTest_DIR="$gtest/installed/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j2

# Tests that emulation cannot host, by name, and why. Everything else runs as
# on the machine's own processor.
skips=(
    'OnlyTheStandardDescriptors|OnlyTheThreeStandardDescriptors|LabelcheckLimits.Run/descriptors_[34]$|ExecletLimits.StatusStandsUnderTheCallersLimits|ExecletLeftovers.EndedUnderADescriptorLimit'
    "the emulator is itself a dynamically linked program: under ulimit -n 3 or 4 its loader finds no descriptor and it dies before the program starts (ExecletLimits: its table holds three such rows)"

    'MissingPreloadedLibrary|ExecletStatusWord.DecodedFromTheLowSevenBits|ExecletError.ForkFailure|ExecletError.FailedWaitIsNotDecoded|ExecletError.InterruptedWaitIsRetried'
    "LD_PRELOAD reaches the emulator, a program of this machine's processor, and the library to preload is of the other one (or, for hello, missing): the host's loader complains on standard error or the shim never runs"

    'ExecletSignal.EverySignalThatEndsAProcess'
    "real-time signals above 33 are renumbered by the emulator, which keeps host signals of its own: signals 63 and 64 sent to an emulated program do not end it (1 to 62 do; the table tries 1 to 64)"

    'ExecletInherit.ArgumentsEnvironmentDirectoryAndSignals'
    "the child reads its ignored and blocked signals from /proc/self/status, which shows the emulator's own dispositions (it catches every signal to pass it on), not the emulated program's"

    'ExecletKilled.ProgramEndsWithExeclet'
    "finds execlet and its program in /proc by their argument 0, and /proc shows the emulator's command line for an emulated process"

    'ExecletOutput.ReportWaitsForRoomInANonBlockingPipe'
    "reads the system call execlet waits in from /proc/PID/syscall, which shows the emulator's host call in this machine's numbering"

    'ExecletLeftovers.EndedBeforeTheReport|ExecletLeftovers.ForkBombUnderAProcessLimitIsEnded|ExecletLeftovers.OrphansEndingWhileTheProgramRunsAreReaped'
    "the emulator does not pass PR_SET_CHILD_SUBREAPER on to the kernel, so an emulated execlet is not the reaper of the program's orphans and finds none to end (on the processor itself it is)"

    'ExecletLimits.RunsOnASixteenKibStack'
    "the emulator is a dynamically linked program that needs far more than 16 KiB of stack to start"

    'JudgeWalkthrough'
    "the judge script's memory limit (ulimit -v, 256 MiB) is smaller than the address space the emulator reserves for the program it runs, so execlet cannot start under it"

    'InstallAndPackage'
    "checks the package of this machine's build and runs its programs under ulimit -n 3; the cross package is checked below by tests/cross_package_test.sh instead"
)
# Each name must still match a test, so that the list cannot outlive them.
exclude=
echo "Skipped under $qemu:"
for ((i = 0; i < ${#skips[@]}; i += 2)); do
    exclude+="${exclude:+|}${skips[i]}"
    IFS='|' read -ra names <<<"${skips[i]}"
    for name in "${names[@]}"; do
        found=$(ctest --test-dir "$build" -N -R "$name" | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*$/    \1/p')
        if [ -z "$found" ]; then
            echo "tools/cross-test.sh: no test is named like $name" >&2
            exit 1
        fi
        echo "$found"
    done
    echo "      why: ${skips[i + 1]}"
done

# Tests whose programs start cross-built children (execlet, the end-to-end
# tests through /bin/sh) need the kernel to hand such a file to qemu. Where
# the machine has no binfmt_misc entry for it, one is registered in a private
# user and mount namespace (Linux 6.7 and later give each user namespace its
# own binfmt_misc), which changes nothing outside this run. The entry matches
# ELF files of 64 bits in the processor's byte order with its machine number,
# executables and position-independent ones alike, any OS ABI; P passes
# argument 0 on unchanged, as a native start would.
if [ "$("$build/bin/hello" 2>/dev/null)" = hello ]; then
    run_tests=(ctest)
else
    zeros='\x00\x00\x00\x00\x00\x00\x00'
    if [ $byteorder = le ]; then
        magic="\\x7f\\x45\\x4c\\x46\\x02\\x01\\x01\\x00$zeros\\x00\\x02\\x00\\x$machine\\x00"
        mask="\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff${zeros//00/ff}\\xfe\\xff\\xff\\xff"
    else
        magic="\\x7f\\x45\\x4c\\x46\\x02\\x02\\x01\\x00$zeros\\x00\\x00\\x02\\x00\\x$machine"
        mask="\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff${zeros//00/ff}\\xff\\xfe\\xff\\xff"
    fi
    entry=":kit-$arch:M::$magic:$mask:$(command -v $qemu):P"
    run_tests=(unshare --user --map-root-user --mount bash -c '
        set -e
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        printf "%s" "$0" >/proc/sys/fs/binfmt_misc/register
        exec ctest "$@"' "$entry")
fi
# Some programs the tests start are linked dynamically (the labelcheck
# builds that the fast-path tests compare against): qemu started by binfmt_misc
# finds that processor's loader and libraries through this.
export QEMU_LD_PREFIX=/usr/$triple
"${run_tests[@]}" --test-dir "$build" -j2 --output-on-failure --no-label-summary --timeout 900 -E "$exclude"

tests/cross_package_test.sh "$build" "$arch"
echo "tools/cross-test.sh $arch: passed in $(($(date +%s) - started)) s"
