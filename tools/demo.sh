#!/usr/bin/env bash
# The kit's main job: build the Linux programs and show a typical run of
# each, with its output and exit status; then the same wrapper built for
# Windows, run under wine.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build || exit 1
cmake --preset default -DKIT_TESTS=OFF >/dev/null && cmake --build build -j2 >/dev/null || exit 1
bin="$PWD/build/bin"

show() {  # show TITLE COMMAND...: run a command, then print its status
    echo "\$ $1"
    shift
    "$@"
    echo "[exit status $?]"
    echo
}

show 'printf "5 3" | termcalc' sh -c "printf '5 3' | '$bin/termcalc'"
show 'hello' "$bin/hello"
# labelcheck judges the shipped sample task; its verdicts are CP866 text,
# shown here through iconv (pipefail keeps labelcheck's status).
for answer in accepted rejected; do
    show "labelcheck   # in labelcheck/sample/$answer" bash -c \
        "set -o pipefail; cd labelcheck/sample/$answer && '$bin/labelcheck' 2>&1 | iconv -f CP866 -t UTF-8"
done
show 'printf "5 3" | execlet x termcalc' sh -c "printf '5 3' | '$bin/execlet' x '$bin/termcalc'"
show 'execlet x hello' "$bin/execlet" x "$bin/hello"
show "execlet x /bin/sh -c 'kill -SEGV \$\$'" "$bin/execlet" x /bin/sh -c 'kill -SEGV $$'

# The Windows build under wine, in a prefix of its own (tools/wine-prefix.sh).
# The cross build with KIT_TESTS also makes the test program that crashes on
# request. Wine's own note on the crash goes to standard error, hidden here.
if tools/install-deps.sh windows \
    && cmake --preset windows -DKIT_TESTS=ON >/dev/null && cmake --build build-windows -j2 >/dev/null \
    && tools/wine-prefix.sh build-windows/wine-prefix; then
    export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all
    wine="/usr/lib/wine/wine64"
    cd build-windows
    show 'printf "5 3" | execlet.exe x termcalc.exe   # under wine; CR LF line ends' \
        bash -c "set -o pipefail; printf '5 3' | $wine bin/execlet.exe x bin/termcalc.exe | od -An -c"
    show 'execlet.exe x execlet_child.exe say partial null   # writes "partial", then through a null pointer' \
        sh -c "$wine bin/execlet.exe x tests/execlet_child.exe say partial null 2>/dev/null"
    show 'execlet.exe x execlet_child.exe exit 3' "$wine" bin/execlet.exe x tests/execlet_child.exe exit 3
    show 'execlet.exe x missing' "$wine" bin/execlet.exe x missing
else
    echo "(The Windows part is skipped: the mingw-w64 cross compiler or wine could not be installed or run.)"
fi

# A batch: every example solution on the sample task and on a triangle, one
# run a core, with GNU parallel's progress bar (on a terminal) and the table
# of verdicts at the end; results.csv holds a row a run, and results.html is
# the page to open in a browser. The batch stays in build/demo for that, made
# afresh each time.
cd "$(dirname "$bin")/.."
batch="$PWD/build/demo"
rm -rf "$batch"
mkdir -p "$batch/solutions" "$batch/tasks"
for s in correct wrong crashing slow stuck silent huge hog failing; do
    g++ -O2 -o "$batch/solutions/$s" "examples/solutions/$s.cpp" || exit 1
done
cp examples/solutions/correct.py "$batch/solutions/python"
cp labelcheck/sample/accepted/input.txt "$batch/tasks/sample.txt"
printf '3 3\n1 2\n2 3\n3 1\n' >"$batch/tasks/triangle.txt"
show 'judgekit-batch --wall-time 5 solutions tasks results   # the example solutions on two tasks, each run in its box' \
    bash -c "cd '$batch' && PATH='$bin':\"\$PATH\" judgekit-batch --wall-time 5 solutions tasks results"
show 'cat results/results.csv' cat "$batch/results/results.csv"
echo "The results page: open $batch/results/results.html in a browser"
