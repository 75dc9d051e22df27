# Fails unless the library's dynamic symbol table defines exactly
# Tmw_gray2mono and Tmw_gray2mono_free, or the sorted list EXPECTED when it
# is given (libtmwscan's functions).
if(NOT DEFINED EXPECTED)
  set(EXPECTED "Tmw_gray2mono;Tmw_gray2mono_free")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL EXPECTED)
  message(FATAL_ERROR "unexpected exports: ${names}")
endif()
message(STATUS "exports: ${names}")
