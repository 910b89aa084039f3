#!/usr/bin/env bash
# Checks the Windows zip that cpack makes in the cross build: its file list
# and licence; that its programs run from the unpacked folder alone
# (statically linked, no DLL beside them), execlet.exe running hello.exe;
# the members' modes; that they load at a random, high address with
# no-execute data, with a stack protector and checked calls; and that a
# second build of the same source in another folder packs the same bytes.
# Usage: windows_zip_test.sh WINDOWS_BUILD_DIR WINE_PREFIX
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
export WINEPREFIX=$2 WINEDEBUG=-all
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

(cd "$build" && cpack -G ZIP -B "$work/packages" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
zip=$(ls "$work"/packages/*.zip 2>/dev/null | head -n 1)
if [ -z "$zip" ]; then
    fail "no zip was made"
else
    top=$(basename "$zip" .zip)
    files=$(cd "$work" && cmake -E tar tf "$zip" | grep -v '/$' | sort)
    expected=$({
        for p in execlet hello termcalc; do echo "$top/bin/$p.exe"; done
        echo "$top/LICENSE"
        echo "$top/README.txt"
    } | sort)
    [ "$files" = "$expected" ] || fail "zip files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
    # Each member's Unix mode (the high half of its external attributes) and
    # the MS-DOS folder attribute: unpacked on Linux, or for wine under
    # another account, the programs and folders must be readable and
    # runnable by all, the texts readable; Windows tools know a folder by
    # its attribute.
    modes=$(python3 - "$zip" <<'PY'
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(info.filename, "%o" % (info.external_attr >> 16), "folder" if info.external_attr & 0x10 else "-")
PY
)
    expected_modes=$({
        echo "$top/bin/ 40755 folder"
        for p in execlet hello termcalc; do echo "$top/bin/$p.exe 100755 -"; done
        echo "$top/LICENSE 100644 -"
        echo "$top/README.txt 100644 -"
    } | sort)
    [ "$(sort <<<"$modes")" = "$expected_modes" ] ||
        fail "zip member modes:"$'\n'"$(sort <<<"$modes")"$'\n'"expected:"$'\n'"$expected_modes"
    mkdir "$work/unpacked"
    (cd "$work/unpacked" && cmake -E tar xf "$zip")
    bin="$work/unpacked/$top/bin"
    # README.txt: docs/windows.md between its marks, every line ending in
    # CR LF.
    readme="$work/unpacked/$top/README.txt"
    sed -n '/^<!-- The Windows zip.s README.txt is made from here/,/^<!-- End of the Windows zip.s README.txt/p' \
        "$(dirname "$0")/../docs/windows.md" | sed '1d;$d' | sed 's/$/\r/' >"$work/README.expected"
    [ -s "$work/README.expected" ] || fail "docs/windows.md has lost the marks of README.txt"
    cmp -s "$readme" "$work/README.expected" || fail "README.txt in the zip is not docs/windows.md"
    ! grep -q $'[^\r]$\|^$' "$readme" || fail "README.txt has a line that does not end in CR LF"
    for text in 'Run-time error: Abort' '0xE06D7363' 'An argument cannot be passed to a batch file safely' 'job object' \
        'Judging on Windows' 'exit code 1816' 'another user'; do
        grep -qF "$text" "$readme" || fail "README.txt does not mention $text"
    done
    out=$(cd "$bin" && /usr/lib/wine/wine64 execlet.exe x hello.exe 2>"$work/stderr"; echo "~$?")
    [ "$out" = $'hello\r\n~0' ] || fail "execlet.exe x hello.exe from the zip: $(printf %q "$out") $(cat "$work/stderr")"
    cmp "$work/unpacked/$top/LICENSE" "$source_dir/LICENSE" || fail "the zip's LICENSE is not the source's"

    # Address randomisation needs the relocations kept in the program.
    for exe in "$bin"/*.exe; do
        headers=$(x86_64-w64-mingw32-objdump -p "$exe")
        for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
            grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || fail "$(basename "$exe") lacks $flag"
        done
        ! grep -q 'relocations stripped' <<<"$headers" || fail "$(basename "$exe") has its relocations stripped"
    done

    # The stack protector and checked calls, seen in the build's programs,
    # whose symbols name the calls; the zip's are the same code, stripped.
    for p in execlet hello termcalc; do
        code=$(x86_64-w64-mingw32-objdump -d "$build/bin/$p.exe")
        grep -q 'call.*<__stack_chk_fail>' <<<"$code" || fail "$p.exe never checks a stack canary (__stack_chk_fail)"
        [ "$(x86_64-w64-mingw32-objcopy -O binary -j .text "$build/bin/$p.exe" /dev/stdout | sha256sum)" = \
            "$(x86_64-w64-mingw32-objcopy -O binary -j .text "$bin/$p.exe" /dev/stdout | sha256sum)" ] ||
            fail "$p.exe in the zip is not the build's code"
    done
    code=$(x86_64-w64-mingw32-objdump -d "$build/bin/execlet.exe")
    grep -q 'call.*<__memcpy_chk>' <<<"$code" || fail "execlet.exe makes no checked call (__memcpy_chk)"
fi

# Reproducible: the same source cross-built in another folder, at another
# time, packs the same bytes. Only the programs and the zip are built.
second="$work/second build"
if ! { cmake -S "$source_dir" -B "$second" --toolchain "$source_dir/cmake/mingw-w64.cmake" \
           -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF &&
       cmake --build "$second" -j2 &&
       (cd "$second" && cpack -G ZIP -B "$second/packages"); } >"$work/second.log" 2>&1; then
    fail "second build: $(tail -n 20 "$work/second.log")"
elif [ -n "$zip" ]; then
    cmp "$zip" "$second"/packages/*.zip || fail "a second build in another folder packs another zip"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "Windows zip: all checks passed"
