# The part the Linux cross toolchains share; a toolchain file sets
# TMW_CROSS_PROCESSOR (aarch64, s390x, ...) and includes this file. Debian's
# cross compilers are named for the target's triple, and its cross libraries
# live in /usr/<triple>.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TMW_CROSS_PROCESSOR})

set(TMW_CROSS_TRIPLE ${TMW_CROSS_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${TMW_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TMW_CROSS_TRIPLE}-g++)

# Headers, libraries and packages come from the cross sysroot only, never
# from the build machine; programs (cmake, xz) from the build machine.
set(TMW_CROSS_SYSROOT /usr/${TMW_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TMW_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-user, which loads the target's dynamic loader
# and libraries from the cross sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TMW_CROSS_PROCESSOR} -L ${TMW_CROSS_SYSROOT})
