#!/usr/bin/env bash
# judgekit-box on cgroup v2 with systemd, in the qemu guest of vm.sh (Debian
# 12: kernel 6.1, systemd 252, cgroup v2 alone, no swap). One boot serves all:
#
#  - the guest and the harness: Debian's 6.1 kernel on
#    cgroup v2 alone, root and judge (uid 1000) log in with this state dir's
#    key, ssh hands a command's status back, no swap, python3 there for the
#    box's Python row, and stop leaves no qemu and no overlay behind;
#  - as the plain user judge, the box refuses with status 5 (must run as
#    root), in a login and in a delegated scope of judge's own user manager;
#  - as root in a plain ssh login, a cgroup systemd did not delegate, the box
#    refuses with status 5 and one line naming its cgroup and the way out
#    (systemd-run --scope -p Delegate=yes), and makes no cgroup;
#  - as root in a scope with Delegate=yes: /bin/true runs with status 0 and
#    measures, a memory hog ends as limit=memory with an OOM kill and its
#    peak, the scope's processes moved into judgekit-keeper and each box's
#    judgekit-box/N gone when the box returns; two boxes started at once as
#    the first of a new scope (three scopes) both run;
#  - every row of box_test (the static copy box_test_static) in such a scope;
#    a row may skip only for Java, which the guest lacks;
#  - after each scope ends: no cgroup of the box's (judgekit-box,
#    judgekit-keeper) anywhere, no process of a box's uid (60000 to 60999),
#    no lock in /run/judgekit-box;
#  - judgekit-batch over ssh to the guest (its sshd on 127.0.0.1), each run
#    boxed there in a delegated scope of its own: the same verdicts as a
#    batch here, the runs' files back, nothing of the batch left there.
#
# Usage: box_v2_test.sh SOURCE_DIR BUILD_DIR
#   BUILD_DIR holds bin/judgekit-box, bin/judgekit-judge, bin/labelcheck,
#   bin/judgekit-batch, tests/box_attacker and tests/box_test_static (cmake
#   --build BUILD_DIR).
# Exit status: 0 passed, 1 a check failed (each failure on a FAIL: line),
# 2 wrong usage, 77 qemu cannot run here (the reason on the last line).
# Environment: BOX_V2_ROWS_TIMEOUT (seconds for all of box_test_static,
# default 900; about 40 s on a quiet machine), and vm.sh's own
# (JUDGEKIT_VM_MAX_SECONDS defaults to 1500 here: the qemu of a test that
# was killed outright ends by then).
# Measured on a quiet machine (image cached): about 110 s, 15 of them the
# boot; on two cores shared with two busy loops, 210 to 240 s.
set -euo pipefail
exec </dev/null  # ssh would read the caller's input
if [ $# != 2 ]; then
    echo "usage: box_v2_test.sh SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
vm=$source_dir/tests/vm/vm.sh
source "$source_dir/tests/checks.sh"
state="$work/state"
export JUDGEKIT_VM_MAX_SECONDS=${JUDGEKIT_VM_MAX_SECONDS:-1500}
rows_timeout=${BOX_V2_ROWS_TIMEOUT:-900}

box=$build/bin/judgekit-box attacker=$build/tests/box_attacker rows=$build/tests/box_test_static
for file in "$box" "$attacker" "$rows"; do
    if [ ! -x "$file" ]; then
        echo "FAIL: no $file: build it with cmake --build $build --target box_test_static box_attacker judgekit-box"
        exit 1
    fi
done

# Whatever ends the test, the machine goes too.
trap '"$vm" stop "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

began=$SECONDS
phase() {
    echo "== $* (at $((SECONDS - began)) s)"
}

phase "booting the guest"
status=0
"$vm" start "$state" 2>"$work/start.err" || status=$?
cat "$work/start.err"  # on 77, its last line is vm.sh's reason
[ $status != 77 ] || exit 77
[ $status = 0 ] || { echo "FAIL: vm.sh start: status $status"; exit 1; }

# g [--user judge] CMD...: runs CMD in the guest, its standard output in
# $work/out and its error in $work/err, its status in rc; never longer than
# G_TIMEOUT seconds (300).
g() {
    rc=0
    timeout -k 10 "${G_TIMEOUT:-300}" "$vm" ssh "$state" "$@" >"$work/out" 2>"$work/err" || rc=$?
}
out() { cat "$work/out"; }
err() { cat "$work/err"; }
shown() {  # shown FILE: the file as one line, for a FAIL message
    sed -n '1,40p' "$1" | sed 's/$/\\n/' | tr -d '\n'
}

# --- the guest itself ------------------------------------------------------

phase "the guest"
# One line, 0::/..., is cgroup v2 with no v1 hierarchy beside it.
g 'uname -r; cat /proc/self/cgroup'
out
[[ $(out) =~ ^6\.1\.[0-9]+-[0-9]+-amd64$'\n'0::/user\.slice/user-0\.slice/session-[0-9]+\.scope$ ]] ||
    fail "guest's kernel and cgroup: '$(out)' (status $rc)"
check "root in the guest" 0 $'0\n' "$vm" ssh "$state" id -u
check "judge in the guest" 0 $'1000 0::/user.slice/user-1000.slice\n' \
    "$vm" ssh "$state" --user judge 'echo $(id -u) $(cut -d/ -f1-3 /proc/self/cgroup)'
check "the guest command's status" 3 "" "$vm" ssh "$state" 'exit 3'
check "no swap in the guest" 0 "" "$vm" ssh "$state" 'tail -n +2 /proc/swaps'
check "python3 in the guest (the box's Python row)" 0 $'45\n' "$vm" ssh "$state" \
    '/usr/bin/python3 -c "import json; print(json.loads(\"[45]\")[0])"'

# What the guest side of the checks shares: `box NAME ARGS...` runs the box
# with its measures, standard error and status in /tmp/v2/NAME.*; `scope`
# prints the caller's cgroup; `leftovers` prints what of any box is left,
# a line each, and is called when no delegated scope of ours lives, so that
# any judgekit-* cgroup at all is a leftover.
cat >"$work/guest.sh" <<'EOF'
B=/opt/judgekit/judgekit-box
A=/opt/judgekit/box_attacker
mkdir -p /tmp/v2
box() {
    local name=$1 status=0
    shift
    "$B" "$@" >"/tmp/v2/$name.measures" 2>"/tmp/v2/$name.err" || status=$?
    echo $status >"/tmp/v2/$name.status"
}
scope() {
    cut -d: -f3 /proc/self/cgroup
}
leftovers() {
    find /sys/fs/cgroup -name 'judgekit-*' -printf 'cgroup %p\n'
    local f
    for f in /proc/[0-9]*/status; do
        awk -v f="$f" '/^Name:/ { name = $2 }
            /^(Uid|Gid):/ { for (i = 2; i <= 5; i++) if ($i >= 60000 && $i <= 60999) bad = $i }
            END { if (bad != "") print "process " f " (" name ") of id " bad }' "$f" 2>/dev/null || true
    done
    find /run/judgekit-box -name '*.lock' -printf 'lock %p\n' 2>/dev/null || true
}
# gone DIR: waits up to 60 s for DIR to go (systemd removes an ended scope's
# cgroup once it is empty); says whether it went.
gone() {
    local i
    for i in $(seq 600); do
        [ -e "$1" ] || return 0
        sleep 0.1
    done
    return 1
}
EOF

phase "copying the box, the attacker and the rows in"
g 'mkdir -p /opt/judgekit'
"$vm" copy "$state" "$box" "$attacker" "$rows" "$work/guest.sh" /opt/judgekit/ || fail "copying the programs into the guest"
lib='. /opt/judgekit/guest.sh;'

# nothing_left WHAT: nothing of any box is left in the guest.
nothing_left() {
    g "$lib leftovers"
    [ $rc = 0 ] && [ ! -s "$work/out" ] || fail "$1: left in the guest: $(shown "$work/out") (status $rc, $(shown "$work/err"))"
}

# fetch: the guest's /tmp/v2 into $work/v2 (then empty in the guest).
fetch() {
    rm -rf "$work/v2"
    mkdir -p "$work/v2"
    g 'cd /tmp/v2 && tar cf - . && rm -f /tmp/v2/*'
    [ $rc = 0 ] && tar xf "$work/out" -C "$work/v2" || fail "fetching /tmp/v2 from the guest: status $rc, $(shown "$work/err")"
}

value() {  # value FILE KEY: KEY's value in FILE of key=value lines
    awk -v key="$2" 'index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# expect_run NAME CONDITION...: the guest's box run NAME returned 0 with
# nothing on its standard error and measures of the documented form, each
# key once in the documented order, and meets each CONDITION: KEY=VALUE, or
# KEY>=N, KEY>N, KEY<=N for a number.
expect_run() {
    local name=$1 file=$work/v2/$1.measures
    shift
    if [ ! -f "$file" ]; then
        fail "$name: no measures came back"
        return
    fi
    local what="$name ($(shown "$file"))"
    if [ "$(cat "$work/v2/$name.status")" != 0 ] || [ -s "$work/v2/$name.err" ]; then
        fail "$what: status $(cat "$work/v2/$name.status"), standard error $(shown "$work/v2/$name.err")"
        return
    fi
    local ended="exit-code"
    [ "$(value "$file" status)" = signaled ] && ended="signal signal-name"
    local keys expected="box status $ended limit cpu-time cpu-user cpu-system wall-time memory-peak oom-kills"
    keys=$(cut -d= -f1 "$file" | tr '\n' ' ')
    if [ "$keys" != "$expected " ]; then
        fail "$what: keys '$keys', expected '$expected'"
        return
    fi
    local key
    for key in cpu-time cpu-user cpu-system wall-time; do
        [[ $(value "$file" $key) =~ ^[0-9]+\.[0-9]{6}$ ]] || fail "$what: $key is not seconds"
    done
    for key in box memory-peak oom-kills; do
        [[ $(value "$file" $key) =~ ^[0-9]+$ ]] || fail "$what: $key is not a count"
    done
    local condition op want got
    for condition; do
        [[ $condition =~ ^([a-z-]+)(\>=|\<=|\>|=)(.*)$ ]] || { fail "$name: bad condition $condition"; continue; }
        key=${BASH_REMATCH[1]} op=${BASH_REMATCH[2]} want=${BASH_REMATCH[3]}
        got=$(value "$file" "$key")
        if [ "$op" = "=" ]; then
            [ "$got" = "$want" ] || fail "$what: $key=$got, expected $want"
        elif ! [[ $got =~ ^[0-9]+(\.[0-9]+)?$ ]] || ! awk -v a="$got" -v b="$want" "BEGIN { exit !(a $op b) }"; then
            fail "$what: $key=$got, expected $key $op $want"
        fi
    done
}

# --- refusals ----------------------------------------------------------------

phase "refusals: judge, and root outside a delegated cgroup"
# refused WHAT STATUS START [PHRASE]: the last g call was a box that refused
# with STATUS, printed nothing on its standard output and exactly one line on
# its standard error, starting with START and holding PHRASE.
refused() {
    local what=$1 want=$2 start=$3 phrase=${4:-}
    [ $rc = "$want" ] || fail "$what: status $rc, expected $want (stderr $(shown "$work/err"))"
    [ ! -s "$work/out" ] || fail "$what: standard output $(shown "$work/out")"
    [ "$(wc -l <"$work/err")" = 1 ] && [ "$(tail -c 1 "$work/err" | od -An -c | tr -d ' ')" = '\n' ] ||
        fail "$what: not exactly one line on standard error: $(shown "$work/err")"
    [[ $(err) == "$start"* ]] || fail "$what: standard error $(shown "$work/err"), expected a line starting '$start'"
    [[ -z $phrase || $(err) == *"$phrase"* ]] || fail "$what: standard error $(shown "$work/err") does not name '$phrase'"
}
g --user judge '/opt/judgekit/judgekit-box /bin/true'
refused "judge in a login" 5 "judgekit-box: must run as root: "
# judge's user manager is delegated: the box still wants root.
g --user judge 'systemd-run --user --scope -p Delegate=yes --quiet --collect /opt/judgekit/judgekit-box /bin/true'
refused "judge in a delegated scope of its own" 5 "judgekit-box: must run as root: "
nothing_left "after judge's runs"
# The session's own cgroup, then the box from that same login.
g 'cut -d: -f3 /proc/self/cgroup >/tmp/own-cgroup; exec /opt/judgekit/judgekit-box /bin/true'
cp "$work/err" "$work/root.err"
rc_root=$rc
g 'cat /tmp/own-cgroup; rm -f /tmp/own-cgroup'
own=$(out)
echo "root's login is in $own"
[[ $own == /user.slice/* ]] || fail "root's login is in cgroup '$own', not below /user.slice/"
cp "$work/root.err" "$work/err"
: >"$work/out"
rc=$rc_root
refused "root in a plain login" 5 "judgekit-box: cgroup $own " "systemd-run --scope -p Delegate=yes"
[[ $(err) == "judgekit-box: cgroup /user.slice/"* ]] || fail "root in a plain login: $(err)"
nothing_left "after root's refused run"

# --- runs in a delegated scope ----------------------------------------------

# in_scope SCRIPT: runs SCRIPT (with guest.sh) in a new scope with
# Delegate=yes; its standard output is in $work/out, its first line the
# scope's cgroup. Then waits for the scope's cgroup to go and checks that
# nothing of any box is left.
in_scope() {
    g "$lib systemd-run --scope -p Delegate=yes --quiet --collect bash -c '$lib scope; $1'"
    local scope_rc=$rc scope
    scope=$(head -n 1 "$work/out")
    cp "$work/out" "$work/scope.out"
    [ $scope_rc = 0 ] || fail "the scope's script: status $scope_rc: $(shown "$work/err")"
    if [[ $scope == /system.slice/*.scope ]]; then
        g "$lib gone /sys/fs/cgroup$scope"
        [ $rc = 0 ] || fail "the cgroup of the ended scope $scope is still there 60 s after"
    else
        fail "the scope's cgroup: '$scope'"
    fi
    nothing_left "after the scope $scope ended"
    cp "$work/scope.out" "$work/out"
}

phase "the box in a delegated scope: /bin/true, a memory hog"
# After the runs, in the scope: its processes all in judgekit-keeper, no
# judgekit-box/N left.
in_scope 'box true --id 7 /bin/true
    box hog --id 8 --memory 64M --cpu-time 10 --file-size 1G $A hog 1G
    echo "after: $(scope)"
    s=$(scope); s=/sys/fs/cgroup${s%/judgekit-keeper}
    echo "procs: $(cat $s/cgroup.procs | wc -l)"
    echo "boxes: $(ls $s/judgekit-box | grep -c "^[0-9]")"'
cat "$work/out"
scope=$(sed -n 1p "$work/out")
grep -qx "after: $scope/judgekit-keeper" "$work/out" || fail "the scope's shell did not move into $scope/judgekit-keeper: $(shown "$work/out")"
grep -qx "procs: 0" "$work/out" || fail "processes left in the delegated cgroup itself: $(shown "$work/out")"
grep -qx "boxes: 0" "$work/out" || fail "a judgekit-box/N left in the scope when the box returned: $(shown "$work/out")"
fetch
expect_run true box=7 status=exited exit-code=0 limit=none "memory-peak>0" "wall-time>0"
expect_run hog box=8 limit=memory "oom-kills>=1" "memory-peak>=33554432" "memory-peak<=67779461"
for name in true hog; do
    [ ! -f "$work/v2/$name.measures" ] || echo "$name: $(tr '\n' ' ' <"$work/v2/$name.measures")"
done

phase "two boxes started at once in a new delegated scope, three times"
for round in 1 2 3; do
    in_scope "box a$round --id 11 --wall-time 60 \$A sleep 1 & box b$round --id 12 --wall-time 60 \$A sleep 1 & wait"
    fetch
    for name in a$round b$round; do
        id=11
        [ $name = a$round ] || id=12
        expect_run $name box=$id status=exited exit-code=0 limit=none "wall-time>=1"
        [ ! -f "$work/v2/$name.measures" ] || echo "$name: $(tr '\n' ' ' <"$work/v2/$name.measures")"
    done
done

# --- the rows ----------------------------------------------------------------

phase "box_test_static in a delegated scope"
# From /root: a row reads the test's working folder from inside the box,
# which must not be one the box has (as /tmp is). On a terminal of script's,
# the rows' output comes a line at a time: a run cut short by the time-out
# still shows the row it was in. Under TCG the guest's kernel itself takes
# some 10 ms of CPU to end 32 spinning processes (timed with a bare
# cgroup.kill), so the CPU row allows 100 ms past the limit here, not 10.
G_TIMEOUT=$rows_timeout g "systemd-run --scope -p Delegate=yes --quiet --collect bash -c '$lib scope >/tmp/rows-scope
    cd /root && exec script -qefc \"env BOX_PROGRAM=/opt/judgekit/judgekit-box BOX_ATTACKER=/opt/judgekit/box_attacker BOX_TEST_CPU_MARGIN=0.1 \
    /opt/judgekit/box_test_static --gtest_color=no\" /dev/null'"
rows_rc=$rc
tr -d '\r' <"$work/out" >"$work/rows.log"
cat "$work/rows.log"
# Each skipped row with its reason: only Java's may skip (the guest has none).
awk '/: Skipped$/ { skip = 1; reason = ""; next }
    skip && /^\[  SKIPPED \] / { name = $4; print name ": " reason; skip = 0; next }
    skip && $0 != "" { reason = reason (reason == "" ? "" : " ") $0 }' "$work/rows.log" >"$work/skips"
echo "== rows skipped, and why:"
sed 's/^/  /' "$work/skips"
while IFS= read -r line; do
    [[ $line == "BoxPrograms.Java: no /usr/bin/java"* ]] || fail "a row skipped: $line"
done <"$work/skips"
if [ $rows_rc = 124 ] || [ $rows_rc = 137 ]; then
    fail "box_test_static did not end within $rows_timeout s"
elif [ $rows_rc != 0 ]; then
    failed=$(grep -E '^\[  FAILED  \] [A-Za-z]+\.[A-Za-z0-9]+$' "$work/rows.log" | awk '{ print $4 }' | sort -u | tr '\n' ' ')
    fail "box_test_static: status $rows_rc, rows failed: ${failed:-(none named: it crashed?)}"
fi
grep -q '^\[  PASSED  \] ' "$work/rows.log" || fail "box_test_static ran no row"
g 'cat /tmp/rows-scope'
scope=$(out)
if [[ $scope == /system.slice/*.scope ]]; then
    g "$lib gone /sys/fs/cgroup$scope"
    [ $rc = 0 ] || fail "the cgroup of box_test_static's ended scope $scope is still there 60 s after"
else
    fail "box_test_static's scope: '$scope'"
fi
nothing_left "after box_test_static's scope $scope ended"

# --- a batch over ssh ------------------------------------------------------

phase "a batch over ssh to the guest"
# The kit as a judge machine has it: judgekit-batch on the PATH of a login,
# the judge, the box and labelcheck beside it. Here, the example solutions
# (linked statically: the guest has no C++ library) on two tasks, judged
# once on this machine and once in the guest (CPU time 5 s: under emulation
# the memory hog takes more than 1 s of CPU to reach its limit), where each run is boxed on
# cgroup v2 in a delegated scope of its own that the batch asks systemd for:
# the same verdicts, the runs' files brought back, and nothing of the batch
# left in the guest.
g 'mkdir -p /usr/local/bin'
"$vm" copy "$state" "$source_dir/judge/judgekit-batch" "$build/bin/judgekit-judge" "$box" "$build/bin/labelcheck" \
    /usr/local/bin/ || fail "copying the kit into the guest"
mkdir -p "$work/batch/solutions" "$work/batch/tasks"
for s in correct wrong crashing slow stuck silent huge hog failing; do
    g++ -O2 -static -o "$work/batch/solutions/$s" "$source_dir/examples/solutions/$s.cpp" || fail "compiling $s"
done
cp "$source_dir/examples/solutions/correct.py" "$work/batch/solutions/python"
cp "$source_dir/labelcheck/sample/accepted/input.txt" "$work/batch/tasks/sample.txt"
printf '3 3\n1 2\n2 3\n3 1\n' >"$work/batch/tasks/triangle.txt"
# Two runs at once there, one a core of its two (parallel cannot count the
# guest's cores with the perl it has).
echo 2/vm >"$work/batch/machines"
columns() {  # columns RESULTS_CSV: solution to limit, and the box, a row a line
    python3 -c 'import csv, sys
for r in csv.DictReader(open(sys.argv[1], encoding="utf-8")):
    print("|".join([r["solution"], r["task"], r["verdict"], r["detail"], r["exit"], r["limit"], "box" if r["box"].isdigit() else r["box"], str(r["host"] != "")]))' "$1"
}
status=0
PATH="$build/bin:$PATH" timeout -k 10 600 "$build/bin/judgekit-batch" --cpu-time 5 --wall-time 10 "$work/batch/solutions" "$work/batch/tasks" \
    "$work/batch/here" >/dev/null 2>"$work/batch/here.err" || status=$?
[ $status = 0 ] || fail "the batch here: status $status: $(shown "$work/batch/here.err")"
status=0
PARALLEL_SSH="ssh -F $state/ssh_config" PATH="$build/bin:$PATH" timeout -k 10 900 "$build/bin/judgekit-batch" --cpu-time 5 --wall-time 10 \
    -S "$work/batch/machines" "$work/batch/solutions" "$work/batch/tasks" "$work/batch/there" >/dev/null 2>"$work/batch/there.err" || status=$?
[ $status = 0 ] || fail "the batch over ssh to the guest: status $status: $(shown "$work/batch/there.err")"
columns "$work/batch/here/results.csv" >"$work/batch/here.rows"
columns "$work/batch/there/results.csv" >"$work/batch/there.rows"
if ! cmp -s "$work/batch/here.rows" "$work/batch/there.rows"; then
    fail "the verdicts in the guest differ from those here:"
    diff "$work/batch/here.rows" "$work/batch/there.rows" || true
fi
grep -q '^hog|triangle.txt|memory limit exceeded||SIGKILL|memory|box|True$' "$work/batch/there.rows" ||
    fail "the memory hog in the guest: $(grep '^hog|triangle' "$work/batch/there.rows")"
awk -F, 'NR > 1 && $(NF - 2) != "vm"' "$work/batch/there/results.csv" | grep -q . && fail "a run was not judged in the guest"
cmp -s "$work/batch/there/kept/correct/triangle.txt/output.txt" "$work/batch/here/kept/correct/triangle.txt/output.txt" ||
    fail "the runs' files did not come back from the guest"
g 'ls -A /root/.judgekit-batch 2>/dev/null; true'
[ -z "$(out)" ] || fail "the batch left in the guest's /root/.judgekit-batch: $(out)"
nothing_left "after the batch over ssh"

# --- stop ----------------------------------------------------------------

phase "stopping the guest"
pid=$(cat "$state/pid")
"$vm" stop "$state" || fail "vm.sh stop: status $?"
# Gone, or a zombie that its new parent has not reaped yet.
[ ! -e "/proc/$pid" ] || grep -q ') Z' "/proc/$pid/stat" 2>/dev/null || fail "qemu ($pid) still runs after stop"
[ ! -e "$state/overlay.qcow2" ] || fail "the overlay is still there after stop"
phase "done"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "judgekit-box on cgroup v2 with systemd: all checks passed"
