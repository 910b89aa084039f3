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
arm64) qemu=qemu-aarch64 machine=AArch64 triple=aarch64-linux-gnu ;;
s390x) qemu=qemu-s390x machine="IBM S/390" triple=s390x-linux-gnu ;;
*)
    echo "cross_package_test.sh: no such architecture: $arch" >&2
    exit 2
    ;;
esac
cross_gcc=$triple-gcc cross_objdump=$triple-objdump
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
programs=(execlet judgekit-hello labelcheck termcalc)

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
    # The C library and GCC's runtime libraries of the cross toolchain, whose
    # packages name the sources they were built from.
    built_using() { dpkg-query -W -f='${Built-Using}' "$1" | grep -o "$2 (= [^)]*)"; }
    glibc=$(built_using "libc6-dev-$arch-cross" glibc)
    gcc=$(built_using "libstdc++-$("$cross_gcc" -dumpversion)-dev-$arch-cross" 'gcc-[0-9]*')
    [ "$(dpkg-deb -f "$deb" Built-Using)" = "$glibc" ] || fail "Built-Using: $(dpkg-deb -f "$deb" Built-Using), expected $glibc"
    [ "$(dpkg-deb -f "$deb" Static-Built-Using)" = "$glibc, $gcc" ] ||
        fail "Static-Built-Using: $(dpkg-deb -f "$deb" Static-Built-Using), expected $glibc, $gcc"
    lintian --pedantic -I -E "$deb" >"$work/lintian.log" 2>&1 || true
    ! grep -v 'running with root privileges' "$work/lintian.log" ||
        fail "lintian: $(grep -v 'running with root privileges' "$work/lintian.log")"
    files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
    expected=$(package_files)
    [ "$files" = "$expected" ] || fail "package files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"

    dpkg-deb -x "$deb" "$work/root"
    bin=$work/root/usr/bin
    for p in "${programs[@]}"; do
        header=$(readelf -h "$bin/$p" 2>&1) || fail "$p is not an ELF file"
        grep -q "Machine: *$machine\$" <<<"$header" || fail "$p is not built for $machine: $header"
        ! readelf -d "$bin/$p" | grep -q '(NEEDED)' || fail "$p needs shared libraries"
        # No branch-target marker is claimed (the static C library has
        # none); on arm64 the kit's functions sign their return addresses,
        # which the C library's do not.
        ! readelf -nW "$bin/$p" | grep -Eq 'feature: .*(BTI|IBT|SHSTK)' || fail "$p claims a branch-target marker"
        if [ "$arch" = arm64 ]; then
            "$cross_objdump" -d "$bin/$p" | grep paciasp >/dev/null || fail "$p signs no return address (pac-ret)"
        fi
    done

    # The programs under the emulator. execlet starts this machine's /bin/sh,
    # which the kernel runs as it is.
    mkdir -p "$work/task"
    printf '3 3\n1 2\n2 3\n3 1\n' >"$work/task/input.txt"
    printf 'YES\n1 2 3\n' >"$work/task/output.txt"
    check "termcalc" 0 $'21\n5\n' sh -c "printf '5 3' | $qemu '$bin/termcalc'"
    check "judgekit-hello" 0 $'hello\n' $qemu "$bin/judgekit-hello"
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
