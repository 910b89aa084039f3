# Cross-build for 64-bit ARM Linux (arm64) with Debian's cross compiler; the
# programs and their tests run under qemu-aarch64 (tools/cross-test.sh arm64).
set(KIT_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The architecture of the Debian package that cpack makes here.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
