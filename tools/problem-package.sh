#!/usr/bin/env bash
# Makes the problem package of the graph-labelling task: one zip that a judge
# of the problem package format imports, with problem.yaml, the statement,
# the tasks (adapters/package/generate.py, fixed seeds) with an answer to each
# made by the accepted submission, the input format validator, the output
# validator (the source of labelcheck and of labelcheck-validator, built on
# the judge host by `build` into labelcheck and `run`) and the example
# submissions. The
# same source gives the same bytes: every date is SOURCE_DATE_EPOCH (by
# default the time of the commit), the files in a fixed order.
# Usage: tools/problem-package.sh ZIP   (needs python3, g++ and zip)
set -euo pipefail
[ $# = 1 ] || { echo "usage: tools/problem-package.sh ZIP" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
zip_path=$(realpath -m "$1")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package="$work/package"

cp -r "$source_dir/adapters/package" "$package"
rm "$package/generate.py"
validator="$package/output_validators/labelcheck"
cp "$source_dir"/adapters/{validator.cpp,adapter.cpp,adapter.h} "$validator/"
cp "$source_dir"/labelcheck/{labelcheck.cpp,fastpath.cpp,fastpath.h,p2c.cpp,p2c.h} "$validator/"

python3 "$source_dir/adapters/package/generate.py" "$package/data"
g++ -std=c++20 -O2 -o "$work/solve" "$package/submissions/accepted/trails.cpp"
g++ -std=c++20 -O2 -o "$work/taskformat" "$package/input_validators/taskformat.cpp"
for task in "$package"/data/*/*.in; do
    status=0
    "$work/taskformat" <"$task" || status=$?
    [ $status = 42 ] || { echo "problem-package.sh: $task is not a valid task" >&2; exit 1; }
    "$work/solve" <"$task" >"${task%.in}.ans"
done

# Modes as a judge needs them whatever the umask: the build script executable.
chmod -R u=rwX,go=rX "$package"
chmod 755 "$validator/build"
find "$package" -exec touch -h -d "@$epoch" {} +
mkdir -p "$(dirname "$zip_path")"
rm -f "$zip_path"
(cd "$package" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' | TZ=UTC zip -q -X -D "$zip_path" -@)
echo "$zip_path"
