#!/usr/bin/env bash
# Installs the built kit into a scratch DESTDIR, runs each installed program
# once, renders each manual page, and checks the Debian package that cpack
# makes: its control data, its file list, lintian's verdict, its programs
# once unpacked, and that a second build of the same source in another
# folder packs the same bytes. HARDENED (1 or 0, KIT_HARDEN): the programs
# must be, or need not be, built and linked with the hardening flags.
# Usage: install_test.sh BUILD_DIR HARDENED
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
hardened=$2
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
programs=(execlet hello labelcheck termcalc)
adapters=(labelcheck-testlib labelcheck-validator)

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
    check "termcalc, three descriptors" 0 $'21\n' sh -c "printf 5 | (ulimit -n 3; exec '$bin/termcalc')"
    # The adapters find the labelcheck installed beside them, on no PATH.
    mkdir -p "$work/feedback"
    check "labelcheck-validator" 42 "" env PATH=/usr/bin:/bin "$bin/labelcheck-validator" \
        "$task/input.txt" /dev/null "$work/feedback" <"$task/output.txt"
    check "labelcheck-testlib" 0 "" env PATH=/usr/bin:/bin "$bin/labelcheck-testlib" \
        "$task/input.txt" "$task/output.txt" /dev/null
    if [ "$hardened" = 1 ]; then
        for p in "${programs[@]}"; do
            check_hardened_program "$bin/$p"
        done
    fi
}

# A hardened program is position independent with no loader (static-pie),
# and its relocations are applied at start and then made read-only.
check_hardened_program() {  # check_hardened_program PROGRAM
    local p=$1
    readelf -hW "$p" | grep -Eq '^ *Type: +DYN ' || fail "$p is not position independent: $(readelf -hW "$p" | grep Type:)"
    readelf -lW "$p" | grep -q 'GNU_RELRO' || fail "$p has no read-only relocations (GNU_RELRO)"
    ! readelf -lW "$p" | grep -q 'INTERP' || fail "$p names a loader"
    readelf -dW "$p" | grep -Eq '\(FLAGS\) +.*BIND_NOW' || fail "$p does not bind immediately (FLAGS BIND_NOW)"
    readelf -dW "$p" | grep -Eq '\(FLAGS_1\) +.*NOW' || fail "$p does not bind immediately (FLAGS_1 NOW)"
}

# Each source file of the programs was compiled with the hardening flags
# (compile_commands.json holds the commands the build ran), and on x86-64 its
# object carries the control-flow marker (IBT and SHSTK) that those flags put
# there.
check_compile_flags() {
    local wanted=(-fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=3)
    [ "$(uname -m)" = x86_64 ] && wanted+=(-fcf-protection)
    local compiled object command flag last
    compiled=$(python3 - "$build/compile_commands.json" "${programs[@]}" <<'PY'
import json, os, shlex, sys
commands, programs = sys.argv[1], sys.argv[2:]
for entry in json.load(open(commands)):
    words = shlex.split(entry["command"])
    output = words[words.index("-o") + 1]
    for p in programs:
        if output.startswith(f"CMakeFiles/{p}.dir/") and os.path.basename(entry["directory"]) == p:
            print(os.path.join(entry["directory"], output), " ".join(words))
PY
)
    [ -n "$compiled" ] || fail "no compile command of the programs in $build/compile_commands.json"
    while read -r object command; do
        for flag in "${wanted[@]}"; do
            grep -q -- " $flag\( \|$\)" <<<" $command" || fail "$object was compiled without $flag"
        done
        grep -q -- ' -O[23s]\( \|$\)' <<<" $command" || fail "$object was compiled unoptimised: fortified calls need -O"
        last=$(grep -o -- '-[DU]_FORTIFY_SOURCE[=0-9]*' <<<"$command" | tail -n 1)
        [ "$last" = -D_FORTIFY_SOURCE=3 ] || fail "$object: the last word on _FORTIFY_SOURCE is $last"
        if [ "$(uname -m)" = x86_64 ]; then
            readelf -nW "$object" | grep -q 'x86 feature: IBT, SHSTK' || fail "$object carries no IBT/SHSTK marker"
        fi
    done <<<"$compiled"
}
if [ "$hardened" = 1 ]; then
    check_compile_flags
fi

# Install.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
run_programs "$work/root/usr/bin"

# Manual pages: present, free of groff and mandoc warnings, and rendered.
for p in "${programs[@]}" "${adapters[@]}"; do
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
    expected=$(package_files)
    [ "$files" = "$expected" ] || fail "package files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
    dpkg-deb -x "$deb" "$work/unpacked"
    run_programs "$work/unpacked/usr/bin"

    # The licence in the copyright file is LICENSE's text.
    doc="$work/unpacked/usr/share/doc/judgekit"
    licence=$(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //')
    [ "$licence" = "$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")" ] ||
        fail "the licence in the copyright file is not LICENSE's: $licence"
    grep -q '^Copyright: .*the judgekit authors$' "$doc/copyright" || fail "copyright file names no copyright holder"
    for page in "$doc/changelog.gz" "$work"/unpacked/usr/share/man/man1/*.gz; do
        gzip -t "$page" || fail "$page is not gzip"
    done

    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(grep -v 'running with root privileges' "$work/lintian.log")"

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

# Reproducible: the same source built in another folder, at another time,
# packs the same bytes. Only the programs and the package are built.
second="$work/second build"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if ! { cmake -S "$source_dir" -B "$second" -DKIT_TESTS=OFF \
           -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
           -DKIT_HARDEN=$([ "$hardened" = 1 ] && echo ON || echo OFF) &&
       cmake --build "$second" -j2 &&
       (cd "$second" && cpack -G DEB -B "$second/packages"); } >"$work/second.log" 2>&1; then
    fail "second build: $(tail -n 20 "$work/second.log")"
elif [ -n "$deb" ]; then
    cmp "$deb" "$second"/packages/*.deb || fail "a second build in another folder packs another .deb"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "install and package: all checks passed"
