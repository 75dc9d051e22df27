# The public header on every target it must take or refuse, compiled with
# clang's freestanding headers (no target C library needed): the 64-bit
# targets and wasm32 (its own 52-byte layout, asserted in the header) take
# it, as C and as C++; other 32-bit targets stop at its #error.
#   cmake -DCLANG=clang -DHEADER=include/tmwgr2mo.h -P check_header_targets.cmake
cmake_minimum_required(VERSION 3.18)
set(accepted x86_64-linux-gnu aarch64-linux-gnu x86_64-w64-windows-gnu wasm32-unknown-unknown
             wasm32-unknown-emscripten wasm64-unknown-unknown)
set(refused i686-linux-gnu armv7a-linux-gnueabihf i686-w64-windows-gnu)
foreach(target IN LISTS accepted refused)
  foreach(language c c++)
    if(language STREQUAL "c")
      set(standard -std=c11)
    else()
      set(standard -std=c++17)
    endif()
    execute_process(
      COMMAND ${CLANG} --target=${target} -ffreestanding -fsyntax-only -x ${language} ${standard}
              -Wall -Wextra -Werror ${HEADER}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(target IN_LIST accepted AND NOT rc EQUAL 0)
      message(FATAL_ERROR "${target} (${language}) should take the header:\n${out}")
    endif()
    if(target IN_LIST refused AND (rc EQUAL 0 OR NOT out MATCHES "Tmwgr2mo is a 64-bit library"))
      message(FATAL_ERROR "${target} (${language}) should stop at the header's #error:\n${out}")
    endif()
  endforeach()
endforeach()
