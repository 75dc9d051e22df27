# Fails if the shipped library defines writable data of its own: every
# symbol in .data or .bss (nm types b, B, d, D) must belong to the
# toolchain's start-up code. Constant tables live in read-only sections and
# are not listed.
execute_process(COMMAND ${NM} --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(toolchain _DYNAMIC _GLOBAL_OFFSET_TABLE_ __TMC_END__ __dso_handle completed.0
    __do_global_dtors_aux_fini_array_entry __frame_dummy_init_array_entry)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(writable "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* [bBdD] (.*)$")
    list(FIND toolchain "${CMAKE_MATCH_1}" known)
    if(known EQUAL -1)
      list(APPEND writable "${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
if(writable)
  message(FATAL_ERROR "writable global data in the library: ${writable}")
endif()
