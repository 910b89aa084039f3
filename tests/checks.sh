# What the end-to-end check scripts share; each sources it after set -euo
# pipefail. A failed check is counted and the script goes on, so that one run
# shows every fault; the script then ends by the count.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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

# The files of the kit's Debian package, for any processor, in sorted order.
package_files() {
    {
        for p in execlet judgekit-hello labelcheck termcalc; do echo "./usr/bin/$p"; echo "./usr/share/man/man1/$p.1.gz"; done
        for a in labelcheck-taskformat labelcheck-testlib labelcheck-validator; do echo "./usr/bin/$a"; echo "./usr/share/man/man1/$a.1.gz"; done
        for g in judgekit-judge judgekit-batch judgekit-report judgekit-box; do echo "./usr/bin/$g"; echo "./usr/share/man/man1/$g.1.gz"; done
        echo ./usr/share/doc/judgekit/changelog.gz
        echo ./usr/share/doc/judgekit/copyright
        echo ./usr/share/lintian/overrides/judgekit
    } | sort
}

# copy_checkout SOURCE DIR: a clone of the git checkout SOURCE's commit that
# holds SOURCE's files as they are, committed or not.
copy_checkout() {
    git clone -q --no-checkout --no-hardlinks "$1" "$2"
    (cd "$1" && git ls-files -z --cached --others --exclude-standard |
        tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$2"
}
