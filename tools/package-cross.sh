#!/usr/bin/env bash
# Builds the Debian package of the Linux programs for another processor with
# Debian's cross compiler, and puts it beside the machine's own in
# build/packages/ (judgekit_*_arm64.deb). tools/package.sh makes the arm64 one;
# tools/cross-test.sh runs that processor's tests and checks its package.
# Usage: tools/package-cross.sh arm64|s390x      (tree: build-ARCH/)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case "$arch" in
arm64 | s390x) ;;
*)
    echo "usage: tools/package-cross.sh arm64|s390x" >&2
    exit 2
    ;;
esac
tools/install-deps.sh "$arch"

cmake --preset "$arch" -DKIT_TESTS=OFF >/dev/null
cmake --build "build-$arch" -j2
rm -f "build-$arch"/packages/judgekit_*_"$arch".deb
(cd "build-$arch" && cpack -G DEB >/dev/null)
mkdir -p build/packages
cp "build-$arch"/packages/judgekit_*_"$arch".deb build/packages/
