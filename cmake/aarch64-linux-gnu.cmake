# Cross build for 64-bit ARM Linux with Debian's cross compiler, against an arm64
# root that holds the libraries (scripts/arm64-sysroot makes one and prints its
# path):
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#     -DCMAKE_SYSROOT="$(scripts/arm64-sysroot)"
#
# Programs built for the target run through qemu user emulation with the root as
# their library prefix: CTest starts the tests that way, and the end-to-end tests
# start the agent that way too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "Set CMAKE_SYSROOT to an arm64 root: -DCMAKE_SYSROOT=\"$(scripts/arm64-sysroot)\"")
endif()

# Libraries, headers and CMake packages come from the root only; programs run
# during the build (pkg-config, gzip) from this machine.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
  ${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig)

find_program(THRUM_QEMU_AARCH64 qemu-aarch64)
if(THRUM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${THRUM_QEMU_AARCH64} -L ${CMAKE_SYSROOT})
endif()
