#!/usr/bin/env bash
# Installs the built kit into a scratch DESTDIR, runs each installed program
# once, renders each manual page, and checks the Debian package that cpack
# makes: its control data, its file list, and its programs once unpacked.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
programs=(execlet hello labelcheck termcalc)
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check NAME STATUS EXPECTED COMMAND...: the command's standard output and
# status must be exactly these.
check() {
    local name=$1 status=$2 expected=$3
    shift 3
    local out got code
    out=$("$@" 2>"$work/stderr"; echo "~$?")
    got=${out%~*}
    code=${out##*~}
    [ "$got" = "$expected" ] || fail "$name: output '$got', expected '$expected'"
    [ "$code" = "$status" ] || fail "$name: status $code, expected $status"
}

run_programs() {  # run_programs BIN_DIR
    local bin=$1 task="$work/task"
    mkdir -p "$task"
    printf '3 3\n1 2\n2 3\n3 1\n' > "$task/input.txt"
    printf 'YES\n1 2 3\n' > "$task/output.txt"
    check "termcalc" 0 $'21\n5\n' sh -c "printf '5 3' | '$bin/termcalc'"
    check "hello" 0 $'hello\n' "$bin/hello"
    check "labelcheck" 0 $'ok!\n' sh -c "cd '$task' && '$bin/labelcheck'"
    check "execlet" 0 $'hello\n' "$bin/execlet" x "$bin/hello"
    check "execlet signal" 1 $'Run-time error: Terminate\n' "$bin/execlet" x /bin/sh -c 'kill -TERM $$'
    # Statically linked: no dynamic loader needs a fourth descriptor.
    check "hello, three descriptors" 0 $'hello\n' sh -c "ulimit -n 3; exec '$bin/hello'"
    check "execlet, three descriptors" 0 $'hello\n' sh -c "ulimit -n 3; exec '$bin/execlet' x '$bin/hello'"
}

# Install.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
run_programs "$work/root/usr/bin"

# Manual pages: present, free of groff and mandoc warnings, and rendered.
for p in "${programs[@]}"; do
    page="$work/root/usr/share/man/man1/$p.1"
    if [ ! -f "$page" ]; then
        fail "no manual page for $p"
        continue
    fi
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $p.1: $warnings"
    warnings=$(mandoc -T lint -W warning "$page" 2>&1)
    [ -z "$warnings" ] || fail "mandoc warns on $p.1: $warnings"
    text=$(mandoc -T ascii "$page" | sed 's/.\x08//g')
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
        grep -q "^$section" <<<"$text" || fail "$p.1 has no $section section"
    done
done

# The Debian package.
(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/packages/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "no Debian package was made"
else
    info=$(dpkg-deb --info "$deb") || fail "dpkg-deb cannot read $deb"
    grep -q "^ Package: judgekit$" <<<"$info" || fail "package name: $info"
    files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
    expected=$(for p in "${programs[@]}"; do echo "./usr/bin/$p"; echo "./usr/share/man/man1/$p.1"; done | sort)
    [ "$files" = "$expected" ] || fail "package files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
    dpkg-deb -x "$deb" "$work/unpacked"
    run_programs "$work/unpacked/usr/bin"

    # The dependencies follow the programs: a statically linked program needs
    # no other package, so with every program static the package declares
    # none, and with any program linked dynamically it needs the C library.
    dynamic=$(for p in "${programs[@]}"; do
        readelf -d "$work/unpacked/usr/bin/$p" | grep -q '(NEEDED)' && echo "$p"
    done || true)
    depends=$(grep "^ Depends:" <<<"$info" || true)
    if [ -z "$dynamic" ]; then
        [ -z "$depends" ] || fail "every program is static, yet the package declares:$depends"
    else
        grep -q "libc6" <<<"$depends" || fail "$(echo $dynamic) need shared libraries, yet the package declares:$depends"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "install and package: all checks passed"
