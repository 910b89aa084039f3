#!/usr/bin/env bash
# Checks the Debian package of a cross build (tools/cross-test.sh runs it):
# cpack makes it for that processor's architecture, its control data and file
# list are those of the machine's own package, its programs are statically
# linked for that processor, and, unpacked, they run under qemu-user.
# Usage: cross_package_test.sh BUILD_DIR ARCH      (ARCH: arm64 or s390x)
set -euo pipefail
build=$(cd "$1" && pwd)
arch=$2
case "$arch" in
arm64) qemu=qemu-aarch64 machine=AArch64 ;;
s390x) qemu=qemu-s390x machine="IBM S/390" ;;
*)
    echo "cross_package_test.sh: no such architecture: $arch" >&2
    exit 2
    ;;
esac
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
programs=(execlet hello labelcheck termcalc)

(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/packages/judgekit_*_"$arch".deb)
if [ ! -f "${debs[0]}" ]; then
    fail "no judgekit_*_$arch.deb was made: $(ls "$work/packages")"
else
    deb=${debs[0]}
    info=$(dpkg-deb --info "$deb") || fail "dpkg-deb cannot read $deb"
    grep -q "^ Package: judgekit$" <<<"$info" || fail "package name: $info"
    grep -q "^ Architecture: $arch$" <<<"$info" || fail "architecture: $info"
    # Every program is linked statically, so the package depends on nothing.
    depends=$(grep "^ Depends:" <<<"$info" || true)
    [ -z "$depends" ] || fail "the package declares:$depends"
    files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
    expected=$(package_files)
    [ "$files" = "$expected" ] || fail "package files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"

    dpkg-deb -x "$deb" "$work/root"
    bin=$work/root/usr/bin
    for p in "${programs[@]}"; do
        header=$(readelf -h "$bin/$p" 2>&1) || fail "$p is not an ELF file"
        grep -q "Machine: *$machine\$" <<<"$header" || fail "$p is not built for $machine: $header"
        ! readelf -d "$bin/$p" | grep -q '(NEEDED)' || fail "$p needs shared libraries"
    done

    # The programs under the emulator. execlet starts this machine's /bin/sh,
    # which the kernel runs as it is.
    mkdir -p "$work/task"
    printf '3 3\n1 2\n2 3\n3 1\n' >"$work/task/input.txt"
    printf 'YES\n1 2 3\n' >"$work/task/output.txt"
    check "termcalc" 0 $'21\n5\n' sh -c "printf '5 3' | $qemu '$bin/termcalc'"
    check "hello" 0 $'hello\n' $qemu "$bin/hello"
    check "labelcheck" 0 $'ok!\n' sh -c "cd '$work/task' && $qemu '$bin/labelcheck'"
    check "execlet, normal end" 0 $'hi\n' $qemu "$bin/execlet" x /bin/sh -c 'echo hi'
    check "execlet, signal" 1 $'Run-time error: Terminate\n' $qemu "$bin/execlet" x /bin/sh -c 'kill -TERM $$'
    check "execlet, missing program" 255 $'execlet error: Cannot execute ./missing: No such file or directory\n' \
        $qemu "$bin/execlet" x ./missing
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "$arch package: all checks passed"
