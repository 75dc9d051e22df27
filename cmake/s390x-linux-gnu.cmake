# Cross-compiles for 64-bit IBM Z (s390x) Linux with Debian's s390x compilers
# (g++-s390x-linux-gnu, libc6-dev-s390x-cross): the one big-endian target,
# which keeps byte order covered.
#   cmake --preset s390x     (or -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake)
# Test programs run under qemu-user, which loads the target's dynamic loader
# and libraries from the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(TMW_S390X_TRIPLE s390x-linux-gnu)
set(CMAKE_C_COMPILER ${TMW_S390X_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TMW_S390X_TRIPLE}-g++)

# Headers, libraries and packages come from the cross sysroot only, never
# from the build machine; programs (cmake, xz) from the build machine.
set(TMW_S390X_SYSROOT /usr/${TMW_S390X_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TMW_S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${TMW_S390X_SYSROOT})
