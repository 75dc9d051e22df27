# Builds the library for WebAssembly (wasm32) with Debian's emscripten.
#   cmake -S . -B build-web/cmake -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten-wasm32.cmake
# scripts/build-web.sh uses it and links the JavaScript module. The library
# keeps the native build's exactness flags (-ffp-contract=off, no fast-math);
# programs built here (the tests) run under Node.
set(TMW_EMSCRIPTEN_ROOT "/usr/share/emscripten" CACHE PATH "emscripten installation")
include(${TMW_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
