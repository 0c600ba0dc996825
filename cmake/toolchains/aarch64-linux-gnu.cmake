# Cross-builds the Linux ARM64 (AArch64) program with Debian's
# g++-aarch64-linux-gnu, for plain ARMv8-A: the engines that need the CRC32
# or PMULL instructions carry their own target attributes and run only where
# the processor has them.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAILSEEK_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TAILSEEK_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TAILSEEK_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TAILSEEK_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest and test discovery run the built programs under qemu's user-mode
# emulator: `max` is a processor with every extension qemu knows (CRC32 and
# PMULL among them), and -L finds the target's dynamic loader and libraries.
find_program(TAILSEEK_QEMU_AARCH64 qemu-aarch64)
if(TAILSEEK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAILSEEK_QEMU_AARCH64} -cpu max -L /usr/${TAILSEEK_CROSS_PREFIX})
endif()
