#!/usr/bin/env bash
# Builds the release packages: a Debian package of the Linux programs with
# their manual pages (build/packages/judgekit_*.deb) and a zip of the Windows
# programs (build-windows/packages/judgekit-*-windows-x86_64.zip). The same
# commit gives the same bytes anywhere (SOURCE_DATE_EPOCH, by default the
# commit's time): the checksums printed can be compared with another build's.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh all

cmake --preset default -DKIT_TESTS=OFF >/dev/null
cmake --build build -j2
(cd build && cpack -G DEB)
# The arm64 package beside it: build/packages/judgekit_*_arm64.deb.
tools/package-cross.sh arm64
cmake --preset windows >/dev/null
cmake --build build-windows -j2
(cd build-windows && cpack -G ZIP)
sha256sum build/packages/*.deb build-windows/packages/*.zip
