# Windows x86-64 programs cross-built with Debian's MinGW-w64 (the posix
# thread model, for std::thread):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TONVEX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TONVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TONVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TONVEX_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TONVEX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs and tests that run the .exe files go through Wine.
find_program(TONVEX_WINE NAMES wine wine64)
if(TONVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TONVEX_WINE})
endif()
