# Cross-build for IBM Z Linux (s390x), a big-endian processor, with Debian's
# cross compiler; the programs and their tests run under qemu-s390x
# (tools/cross-test.sh s390x).
set(KIT_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
# The architecture of the Debian package that cpack makes here.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
