# Fails if the shipped library defines writable data of its own: every
# symbol in .data, .bss or their thread-local forms must belong to the
# toolchain (start-up code, the C++ runtime's personality reference, libgcc's
# record of the processor's features, the section symbols that aarch64
# linkers keep) or be the one word listed below.
# Constant tables live in .rodata, and vtables in .data.rel.ro, which the
# loader makes read-only after relocation; neither is listed.
#
# The one word of the library's own: the kernel choice of
# common/kernel_level.cpp, an atomic that every call sets to the same
# value from the processor's features; it changes no result, and
# test_concurrency runs it from many threads under ThreadSanitizer.
execute_process(COMMAND ${OBJDUMP} -t ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
set(toolchain __dso_handle __TMC_END__ completed.0 DW.ref.__gxx_personality_v0
    __cpu_model __cpu_features2 .data .bss .tdata .tbss _ZN3tmw12_GLOBAL__N_113chosenKernelsE)
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(writable "")
foreach(line ${lines})
  if(line MATCHES "[ \t]\\.(data|bss|tdata|tbss)[ \t]+[0-9a-fA-F]+[ \t]+(.*)$")
    set(name "${CMAKE_MATCH_2}")
    list(FIND toolchain "${name}" known)
    if(known EQUAL -1)
      # clang may give a variable it splits or narrows a numbered suffix.
      string(REGEX REPLACE "\\.[0-9]+$" "" base "${name}")
      list(FIND toolchain "${base}" known)
    endif()
    if(known EQUAL -1)
      list(APPEND writable "${name}")
    endif()
  endif()
endforeach()
if(writable)
  message(FATAL_ERROR "writable global data in the library: ${writable}")
endif()
