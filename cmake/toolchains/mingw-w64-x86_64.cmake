# Cross-builds the Windows x86-64 console program with Debian's mingw-w64.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# The POSIX thread model gives the full C++ threading library (GoogleTest uses
# it); linking everything statically leaves a .exe that needs no DLL beyond
# Windows' own (no libgcc, libstdc++ or winpthread DLL beside it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAILSEEK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAILSEEK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAILSEEK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAILSEEK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAILSEEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets CTest and test discovery run the built programs under Wine.
find_program(TAILSEEK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TAILSEEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAILSEEK_WINE})
endif()
