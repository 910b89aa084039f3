# Shared by the Linux cross toolchains (cmake/aarch64-linux-gnu.cmake,
# cmake/s390x-linux-gnu.cmake), which set KIT_CROSS_TRIPLE, the processor and
# the Debian architecture first: Debian's cross compiler, the libraries of its
# sysroot, and qemu-user to run what is built here (the tests' discovery and
# any test ctest starts directly).
set(CMAKE_SYSTEM_NAME Linux)
find_program(CMAKE_CXX_COMPILER NAMES ${KIT_CROSS_TRIPLE}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${KIT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The test programs are linked dynamically against the sysroot's C++ library;
# -L tells the emulator where that processor's loader and libraries are.
find_program(KIT_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU} -L /usr/${KIT_CROSS_TRIPLE})
