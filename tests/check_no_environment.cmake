# Fails if the shipped library can read the environment: its dynamic symbol
# table must not import getenv or secure_getenv. Only the test build and
# diagnostic builds (TMW_KERNEL_SWITCH) read TMW_KERNEL_LEVEL.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
if(symbols MATCHES "(^|[ \n])(secure_)?getenv(@|\n|$)")
  message(FATAL_ERROR "the shipped library imports ${CMAKE_MATCH_2}getenv")
endif()
