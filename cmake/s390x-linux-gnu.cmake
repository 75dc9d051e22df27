# Cross-compiles for 64-bit IBM Z (s390x) Linux with Debian's s390x compilers
# (g++-s390x-linux-gnu, libc6-dev-s390x-cross): the one big-endian target,
# which keeps byte order covered; the tests run under qemu-s390x.
#   cmake --preset s390x     (or -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake)
set(TMW_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross-linux-gnu.cmake)
