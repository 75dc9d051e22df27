# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The -posix thread-model compilers are required: GoogleTest does not build
# with the -win32 ones. Test programs run under Wine through
# scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TMW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TMW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TMW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TMW_MINGW_TRIPLE}-windres)

# Headers, libraries and packages come from the mingw-w64 tree only, never
# from the build machine; programs (cmake, xz) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TMW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
