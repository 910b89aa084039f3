#!/usr/bin/env bash
# Checks the date the packages are stamped with (SOURCE_DATE_EPOCH, which
# the build reads when it configures): in a git checkout the commit's time,
# whoever owns the tree; the build stops when git cannot read the checkout
# rather than take another date; outside a checkout the newest changelog
# entry's; and a SOURCE_DATE_EPOCH given wins. Each case configures a copy
# of the source and reads the date cpack was given.
# Usage: source_date_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
if [ ! -e "$source_dir/.git" ]; then
    echo "skipped: the source is not a git checkout, so there is none to copy"
    exit 0
fi

changelog_date=$(date -d "$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/deb/changelog" | head -n 1)" +%s)

# make_tree KIND DIR: a copy of the source's checkout, changed as KIND says.
make_tree() {
    local kind=$1 dir=$2
    copy_checkout "$source_dir" "$dir"
    case $kind in
    owned-by-another) chown -R nobody: "$dir" ;;
    unreadable) echo "not a reference" >"$dir/.git/HEAD" ;;
    not-a-checkout) rm -rf "$dir/.git" ;;
    esac
}

# case: tree kind, SOURCE_DATE_EPOCH given (- for none), expected date
# (commit: the clone's commit time; fails: configuring must stop).
while read -r name kind given expected; do
    [ -n "$name" ] || continue
    if [ "$kind" = owned-by-another ] && [ "$(id -u)" != 0 ]; then
        echo "skipped $name: giving a tree to another user needs root"
        continue
    fi
    tree="$work/$name/source"
    make_tree "$kind" "$tree"
    [ "$expected" != commit ] || expected=$(git -c safe.directory='*' -C "$tree" log -1 --format=%ct)
    [ "$expected" != changelog ] || expected=$changelog_date
    env=()
    [ "$given" = - ] || env=(SOURCE_DATE_EPOCH="$given")
    if env "${env[@]}" cmake -S "$tree" -B "$work/$name/build" -DKIT_TESTS=OFF >"$work/$name.log" 2>&1; then
        got=$(sed -n 's/^set(CPACK_KIT_SOURCE_DATE_EPOCH "\(.*\)")$/\1/p' "$work/$name/build/CPackConfig.cmake")
        [ "$got" = "$expected" ] || fail "$name: the packages are dated $got, expected $expected"
    elif [ "$expected" = fails ]; then
        grep -q 'Cannot read the time of the commit' "$work/$name.log" ||
            fail "$name: configuring failed without saying why: $(tail -n 5 "$work/$name.log")"
    else
        fail "$name: configuring failed: $(tail -n 5 "$work/$name.log")"
    fi
    [ "$expected" != fails ] || [ ! -f "$work/$name/build/CPackConfig.cmake" ] ||
        fail "$name: git could not read the checkout, yet a date was taken"
done <<'CASES'
own-checkout             plain            -          commit
owned-by-another-user    owned-by-another -          commit
git-cannot-read          unreadable       -          fails
given-in-unreadable      unreadable       1700000000 1700000000
unpacked-archive         not-a-checkout   -          changelog
given-outside-checkout   not-a-checkout   1600000000 1600000000
CASES

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "source date: all checks passed"
