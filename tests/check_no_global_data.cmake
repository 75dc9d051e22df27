# Fails if the shipped library defines writable data of its own: every
# symbol in .data, .bss or their thread-local forms must belong to the
# toolchain's start-up code or the C++ runtime's personality reference.
# Constant tables live in .rodata, and vtables in .data.rel.ro, which the
# loader makes read-only after relocation; neither is listed.
execute_process(COMMAND ${OBJDUMP} -t ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
set(toolchain __dso_handle __TMC_END__ completed.0 DW.ref.__gxx_personality_v0)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(writable "")
foreach(line ${lines})
  if(line MATCHES "[ \t]\\.(data|bss|tdata|tbss)[ \t]+[0-9a-fA-F]+[ \t]+(.*)$")
    list(FIND toolchain "${CMAKE_MATCH_2}" known)
    if(known EQUAL -1)
      list(APPEND writable "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
if(writable)
  message(FATAL_ERROR "writable global data in the library: ${writable}")
endif()
