# Runs the tool on INPUT with its default options, as the README's quick
# start does, and fails unless it says nothing (the sample carries its
# resolution, so no "no resolution" warning) and the output equals EXPECTED
# byte for byte.
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${TOOL} ${INPUT} ${OUTPUT} RESULT_VARIABLE rc ERROR_VARIABLE messages)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gray2mono exited with ${rc}: ${messages}")
endif()
if(NOT messages STREQUAL "")
  message(FATAL_ERROR "gray2mono printed on the README's sample: ${messages}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}")
endif()
