# The board's own build: MIPS32r2, big-endian, glibc, hard-float, with
# Debian's mips-linux-gnu cross toolchain. Programs built here run on the PC
# under qemu-user, so ctest runs the unit tests through it.
#
#   cmake -S . -B build-mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(KORVA_MIPS_SYSROOT /usr/mips-linux-gnu)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-march=mips32r2 -mabi=32 -EB -mhard-float")
set(CMAKE_CXX_FLAGS_INIT "-march=mips32r2 -mabi=32 -EB -mhard-float")

# MIPS32 has no 64-bit atomic instructions; the compiler calls libatomic
# for them.
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")

set(CMAKE_FIND_ROOT_PATH ${KORVA_MIPS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's qemu-user package installs qemu-mips; qemu-user-static names it
# qemu-mips-static.
find_program(KORVA_QEMU_MIPS NAMES qemu-mips qemu-mips-static NO_CMAKE_FIND_ROOT_PATH)
if(NOT KORVA_QEMU_MIPS)
  message(FATAL_ERROR "qemu-mips not found: install qemu-user")
endif()
# How a program of this build runs on the PC. ctest runs the test programs
# so, and tells them through BOARD_LAUNCHER, so that a test that qemu-user
# cannot run skips itself (tests/kit/board_build.h).
set(KORVA_BOARD_LAUNCHER ${KORVA_QEMU_MIPS} -L ${KORVA_MIPS_SYSROOT})
list(JOIN KORVA_BOARD_LAUNCHER " " launcher)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVA_BOARD_LAUNCHER} -E "BOARD_LAUNCHER=${launcher}")
