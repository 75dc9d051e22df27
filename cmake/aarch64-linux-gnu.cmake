# Cross-compiles for 64-bit ARM Linux with Debian's aarch64 compilers
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Test programs run under qemu-user, which loads the target's dynamic loader
# and libraries from the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TMW_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TMW_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TMW_AARCH64_TRIPLE}-g++)

# Headers, libraries and packages come from the cross sysroot only, never
# from the build machine; programs (cmake, xz) from the build machine.
set(TMW_AARCH64_SYSROOT /usr/${TMW_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TMW_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${TMW_AARCH64_SYSROOT})
