# SPDX-License-Identifier: Apache-2.0
# Cross-building the Windows edition on Debian with MinGW-w64 (the posix
# thread model, which std::thread and std::jthread need):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Tests then run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TEZ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TEZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TEZ_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TEZ_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TEZ_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot only; never from the
# host's /usr/include, whose glibc headers would replace MinGW's.
set(CMAKE_FIND_ROOT_PATH /usr/${TEZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C and C++ runtimes and winpthreads linked in,
# so it imports only KERNEL32 and msvcrt.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TEZ_WINE wine)
if(TEZ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TEZ_WINE})
endif()
