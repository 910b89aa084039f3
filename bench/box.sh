#!/usr/bin/env bash
# The box's whole cost a run (its set-up and clean-up included) for
# /bin/true, beside a bare run and a bare bubblewrap box (namespaces alone,
# no cgroup, no uid of its own): alone, and 15 at once. Needs root and the
# box's cgroup controllers. Usage: bench/box.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
box="$bin/judgekit-box"
bwrap="bwrap --unshare-all --die-with-parent --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/lib /lib --symlink usr/lib64 /lib64 --proc /proc --dev /dev --tmpfs /tmp"
cd "$(dirname "$0")"
echo
echo "### judgekit-box: the cost of one run of /bin/true, set-up and clean-up included"
echo
echo "| what | alone: median ms | 15 at once: median ms | 15 at once: 90th percentile ms |"
echo "| --- | ---: | ---: | ---: |"
row() {  # row NAME COMMAND...
    local name=$1 alone at_once
    shift
    alone=$(python3 box_at_once.py 1 300 "$@")
    at_once=$(python3 box_at_once.py 15 100 "$@")
    echo "| $name | ${alone% *} | ${at_once% *} | ${at_once#* } |"
}
row "bare /bin/true" /bin/true
# shellcheck disable=SC2086
row "bare bwrap" $bwrap /bin/true
row "judgekit-box" "$box" --id '{id}' /bin/true
