# Cross build for 64-bit Windows with Debian's mingw-w64, for the engine and the
# module's PHP-free parts (-DQUORVA_ENGINE_ONLY=ON); scripts/windows-cross-test.sh
# uses it and runs the tests under wine.
#
# The posix-threads compilers are required: with the win32 thread model, GCC before
# 13 gives no std::mutex or std::condition_variable, which the engine's search ahead
# uses to hand its workers their ranges. MSVC and GCC 13 or later with either model
# have both. Programs are linked statically, so that they need no DLL of the
# compiler's (libstdc++, libgcc, winpthread) beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(QUORVA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUORVA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVA_WINE})
endif()
