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
adapters=(labelcheck-taskformat labelcheck-testlib labelcheck-validator)
# The name a program is installed under: Debian's own greeting program owns
# /usr/bin/hello.
installed_name() {
    [ "$1" = hello ] && echo judgekit-hello || echo "$1"
}

run_programs() {  # run_programs BIN_DIR [symbols]
    local bin=$1 symbols=${2:-} task="$work/task"
    mkdir -p "$task"
    printf '3 3\n1 2\n2 3\n3 1\n' > "$task/input.txt"
    printf 'YES\n1 2 3\n' > "$task/output.txt"
    check "termcalc" 0 $'21\n5\n' sh -c "printf '5 3' | '$bin/termcalc'"
    check "judgekit-hello" 0 $'hello\n' "$bin/judgekit-hello"
    check "labelcheck" 0 $'ok!\n' sh -c "cd '$task' && '$bin/labelcheck'"
    check "execlet" 0 $'hello\n' "$bin/execlet" x "$bin/judgekit-hello"
    check "execlet signal" 1 $'Run-time error: Terminate\n' "$bin/execlet" x /bin/sh -c 'kill -TERM $$'
    # Statically linked: no dynamic loader needs a fourth descriptor.
    check "judgekit-hello, three descriptors" 0 $'hello\n' sh -c "ulimit -n 3; exec '$bin/judgekit-hello'"
    check "execlet, three descriptors" 0 $'hello\n' sh -c "ulimit -n 3; exec '$bin/execlet' x '$bin/judgekit-hello'"
    check "termcalc, three descriptors" 0 $'21\n' sh -c "printf 5 | (ulimit -n 3; exec '$bin/termcalc')"
    # The adapters find the labelcheck installed beside them, on no PATH.
    mkdir -p "$work/feedback"
    check "labelcheck-validator" 42 "" env PATH=/usr/bin:/bin "$bin/labelcheck-validator" \
        "$task/input.txt" /dev/null "$work/feedback" <"$task/output.txt"
    check "labelcheck-testlib" 0 "" env PATH=/usr/bin:/bin "$bin/labelcheck-testlib" \
        "$task/input.txt" "$task/output.txt" /dev/null
    check "labelcheck-taskformat" 42 "" "$bin/labelcheck-taskformat" <"$task/input.txt"
    if [ "$hardened" = 1 ]; then
        for p in "${programs[@]}" "${adapters[@]}"; do
            check_hardened_program "$bin/$(installed_name "$p")"
        done
        [ "$symbols" != symbols ] || check_guarded_code
    fi
}

# A hardened program is position independent with no loader (static-pie),
# its relocations are applied at start and then made read-only, and its
# notes claim no branch-target marker (IBT, shadow stacks): the static C
# library carries none, so the linker can keep none, and none is claimed.
check_hardened_program() {  # check_hardened_program PROGRAM
    local p=$1
    readelf -hW "$p" | grep -Eq '^ *Type: +DYN ' || fail "$p is not position independent: $(readelf -hW "$p" | grep Type:)"
    readelf -lW "$p" | grep -q 'GNU_RELRO' || fail "$p has no read-only relocations (GNU_RELRO)"
    ! readelf -lW "$p" | grep -q 'INTERP' || fail "$p names a loader"
    readelf -dW "$p" | grep -Eq '\(FLAGS\) +.*BIND_NOW' || fail "$p does not bind immediately (FLAGS BIND_NOW)"
    readelf -dW "$p" | grep -Eq '\(FLAGS_1\) +.*NOW' || fail "$p does not bind immediately (FLAGS_1 NOW)"
    ! readelf -nW "$p" | grep -Eq 'feature: .*(IBT|SHSTK|BTI)' || fail "$p claims a branch-target marker: $(readelf -nW "$p" | grep feature:)"
}

# In the linked programs (installed unstripped), the kit's own functions
# call the stack protector's check and the C library's checked calls.
# hello's one function holds no array, so no canary guards it.
check_guarded_code() {
    local p protected fortified own calls
    while read -r p protected fortified; do
        own=$(nm --defined-only "$build/$p/CMakeFiles/$p.dir/"*.o | awk '$2 ~ /^[Tt]$/ { print $3 }' | sort -u)
        calls=$(objdump -d "$work/root/usr/bin/$(installed_name "$p")" |
            awk '/^[0-9a-f]+ <.*>:$/ { f = substr($2, 2, length($2) - 3) } /call.*<_*[a-z_]*_chk(_fail)?>/ { print f, $NF }' | sort -u)
        calls=$(join <(echo "$own") <(echo "$calls"))
        if [ "$protected" = yes ]; then
            grep -q '<__stack_chk_fail>' <<<"$calls" || fail "no function of $p's own checks its stack canary"
        fi
        if [ "$fortified" = yes ]; then
            grep -Eq '<_*[a-z]+_chk>' <<<"$calls" || fail "no function of $p's own makes a checked call"
        fi
    done <<'TABLE'
execlet    yes yes
hello      no  yes
labelcheck yes yes
termcalc   yes yes
TABLE
}

# Each source file of the programs was compiled with the hardening flags
# (compile_commands.json holds the commands the build ran).
check_compile_flags() {
    local wanted=(-fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=3)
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
    done <<<"$compiled"
}
if [ "$hardened" = 1 ]; then
    check_compile_flags
fi

# The package installs, in either order, on a system that has Debian's own
# greeting program, whose package owns /usr/bin/hello and its manual page:
# a package of that name with those files stands in for it, in a dpkg
# database of the test's own.
check_beside_greeting_package() {  # check_beside_greeting_package DEB
    local deb=$1 order first second root stand_in=$work/greeting
    mkdir -p "$stand_in/DEBIAN" "$stand_in/usr/bin" "$stand_in/usr/share/man/man1" "$stand_in/usr/share/doc/hello"
    printf '#!/bin/sh\necho "Hello, world!"\n' >"$stand_in/usr/bin/hello"
    chmod 755 "$stand_in/usr/bin/hello"
    echo '.TH HELLO 1' | gzip -9n >"$stand_in/usr/share/man/man1/hello.1.gz"
    echo 'stand-in' >"$stand_in/usr/share/doc/hello/copyright"
    printf 'Package: hello\nVersion: 2.10-3\nArchitecture: all\nMaintainer: test <test@judgekit.invalid>\nDescription: stand-in\n' \
        >"$stand_in/DEBIAN/control"
    dpkg-deb --root-owner-group --build "$stand_in" "$work/hello.deb" >/dev/null
    local dpkg=(dpkg)
    [ "$(id -u)" = 0 ] || dpkg=(fakeroot dpkg --force-not-root)
    for order in "hello.deb $deb" "$deb hello.deb"; do
        read -r first second <<<"$order"
        root=$(mktemp -d "$work/root-XXXX")
        mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
        touch "$root/var/lib/dpkg/status"
        if ! (cd "$work" && "${dpkg[@]}" --root="$root" -i "$first" && "${dpkg[@]}" --root="$root" -i "$second") \
            >"$work/dpkg.log" 2>&1; then
            fail "installing $(basename "$first") then $(basename "$second"): $(grep -i error "$work/dpkg.log")"
            continue
        fi
        [ "$("${dpkg[@]}" --root="$root" -S /usr/bin/hello 2>/dev/null)" = "hello: /usr/bin/hello" ] ||
            fail "/usr/bin/hello is not the greeting package's after installing $(basename "$second")"
        [ "$("$root/usr/bin/judgekit-hello")" = hello ] || fail "judgekit-hello does not run beside the greeting package"
        "${dpkg[@]}" --root="$root" --purge judgekit >"$work/dpkg.log" 2>&1 || fail "purge: $(cat "$work/dpkg.log")"
        [ -x "$root/usr/bin/hello" ] || fail "purging judgekit took /usr/bin/hello away"
    done
}

# Install.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
run_programs "$work/root/usr/bin" symbols

# Manual pages: present, free of groff and mandoc warnings, and rendered.
for p in "${programs[@]}" "${adapters[@]}" judgekit-judge judgekit-batch judgekit-report; do
    page="$work/root/usr/share/man/man1/$(installed_name "$p").1"
    if [ ! -f "$page" ]; then
        fail "no manual page for $p"
        continue
    fi
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $p.1: $warnings"
    warnings=$(mandoc -T lint -W style "$page" 2>&1)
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
    licence=$(awk -v RS= '/^License: Expat\n/' "$doc/copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //')
    [ "$licence" = "$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")" ] ||
        fail "the licence in the copyright file is not LICENSE's: $licence"
    grep -q '^Copyright: .*the judgekit authors$' "$doc/copyright" || fail "copyright file names no copyright holder"

    # The C library and GCC's runtime libraries linked into the programs:
    # their sources at the versions this machine's toolchain holds, in the
    # control data and in the copyright file.
    glibc=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libc6-dev)
    gcc=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "libstdc++-$(gcc -dumpversion)-dev")
    [ "$(dpkg-deb -f "$deb" Built-Using)" = "$glibc" ] || fail "Built-Using: $(dpkg-deb -f "$deb" Built-Using), expected $glibc"
    [ "$(dpkg-deb -f "$deb" Static-Built-Using)" = "$glibc, $gcc" ] ||
        fail "Static-Built-Using: $(dpkg-deb -f "$deb" Static-Built-Using), expected $glibc, $gcc"
    stanza=$(awk -v RS= '/^Files: usr\/bin\/\*\n/' "$doc/copyright")
    for text in 'License: Expat and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1' "$glibc, $gcc" \
        "apt-get source glibc=$(dpkg-query -W -f='${source:Version}' libc6-dev)"; do
        grep -qF -- "$text" <<<"$stanza" || fail "the copyright file's stanza of the programs lacks: $text"
    done
    grep -q '^License: LGPL-2.1+$' "$doc/copyright" || fail "the copyright file has no LGPL-2.1+ paragraph"
    [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section: $(dpkg-deb -f "$deb" Section)"
    # What the judging scripts run, which the programs do not need.
    [ "$(dpkg-deb -f "$deb" Recommends)" = "parallel" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
    [ "$(dpkg-deb -f "$deb" Suggests)" = "rsync, openssh-client" ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
    for p in "${programs[@]}"; do
        ! readelf -SW "$work/unpacked/usr/bin/$(installed_name "$p")" | grep -q ' \.comment ' ||
            fail "$p keeps its .comment section"
    done
    for page in "$doc/changelog.gz" "$work"/unpacked/usr/share/man/man1/*.gz; do
        gzip -t "$page" || fail "$page is not gzip"
    done

    # Nothing from lintian, down to its pedantic and informational notes;
    # the overrides the package carries say why each is overridden.
    lintian --pedantic -I -E "$deb" >"$work/lintian.log" 2>&1 || true
    ! grep -v 'running with root privileges' "$work/lintian.log" ||
        fail "lintian: $(grep -v 'running with root privileges' "$work/lintian.log")"

    check_beside_greeting_package "$deb"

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
# packs the same bytes; from a git checkout, the second build is of a copy
# that another user owns (as a CI container running as root may find it),
# whose commit's date git must still give. Only the programs and the package
# are built.
second="$work/second build"
second_source=$source_dir
if [ -e "$source_dir/.git" ]; then
    second_source="$work/second source"
    copy_checkout "$source_dir" "$second_source"
    if [ "$(id -u)" = 0 ]; then
        chown -R nobody: "$second_source"
    else
        echo "the second build's source is owned by this user: giving it to another needs root"
    fi
fi
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if ! { cmake -S "$second_source" -B "$second" -DKIT_TESTS=OFF \
           -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
           -DKIT_HARDEN=$([ "$hardened" = 1 ] && echo ON || echo OFF) &&
       cmake --build "$second" -j2 &&
       (cd "$second" && cpack -G DEB -B "$second/packages"); } >"$work/second.log" 2>&1; then
    fail "second build: $(tail -n 20 "$work/second.log")"
elif [ -n "$deb" ]; then
    cmp "$deb" "$second"/packages/*.deb || fail "a second build in other folders packs another .deb"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "install and package: all checks passed"
