# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (crossbuild-essential-arm64) against the multiarch :arm64 development
# packages, which sit in /usr/lib/aarch64-linux-gnu beside this machine's own.
# Programs and tests run under qemu-user (package qemu-user), which finds the
# arm64 loader and libraries at their multiarch paths.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ROVIK_ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ROVIK_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ROVIK_ARM64_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ROVIK_ARM64_TRIPLET})

# Libraries, headers and CMake packages of the target only; tools (idlc,
# help2man) of this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ROVIK_ARM64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ROVIK_ARM64_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_program(ROVIK_QEMU_AARCH64 qemu-aarch64)
if(ROVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROVIK_QEMU_AARCH64})
endif()
