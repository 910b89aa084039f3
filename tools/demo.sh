#!/usr/bin/env bash
# The kit's main job: build the Linux programs and show a typical run of
# each, with its output and exit status.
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
