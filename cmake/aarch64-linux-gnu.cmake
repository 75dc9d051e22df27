# Cross-compiles for 64-bit ARM Linux with Debian's aarch64 compilers
# (g++-aarch64-linux-gnu, libc6-dev-arm64-cross); the tests run under
# qemu-aarch64.
#   cmake --preset arm64     (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
set(TMW_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross-linux-gnu.cmake)
