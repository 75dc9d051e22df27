# Builds the library for WebAssembly (wasm32) with Debian's emscripten.
#   cmake -S . -B build-web/cmake -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten-wasm32.cmake
# scripts/build-web.sh uses it and links the JavaScript module. The library
# keeps the native build's exactness flags (-ffp-contract=off, no fast-math);
# programs built here (the tests) run under Node.
#
# WebAssembly SIMD (-msimd128) is on: the library's wasm_simd kernel level
# is then compiled and chosen, the plain forms staying in the build as the
# reference. A module with SIMD instructions needs an engine that has them
# (Chromium 91, Firefox 89, Safari 16.4, Node 16.4 and later);
# -DTMW_WASM_SIMD=OFF builds the plain forms alone.
set(TMW_EMSCRIPTEN_ROOT "/usr/share/emscripten" CACHE PATH "emscripten installation")
include(${TMW_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

option(TMW_WASM_SIMD "Build the WebAssembly SIMD kernel level (-msimd128)" ON)
if(TMW_WASM_SIMD)
  # Set, not appended: CMake reads a toolchain file more than once.
  set(CMAKE_C_FLAGS_INIT "-msimd128")
  set(CMAKE_CXX_FLAGS_INIT "-msimd128")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-msimd128")
endif()
