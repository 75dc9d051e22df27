# Mixed raster content layers: picture finding and layer making.
target_sources(tmw_clean_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mrc_segment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mrc_layers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mrc_face.cpp)

if(TMW_BUILD_TESTS)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  # The synthetic pages take their 1-bit results from the library itself.
  add_executable(test_mrc ${CMAKE_CURRENT_LIST_DIR}/tests/test_mrc.cpp)
  target_include_directories(test_mrc PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_mrc PRIVATE tmw_clean tmwgr2mo_static GTest::gtest_main tmw_flags)
  add_test(NAME test_mrc COMMAND test_mrc)

  # The fuzz target's rules over its committed seeds.
  add_executable(test_mrc_fuzz_inputs ${CMAKE_CURRENT_LIST_DIR}/tests/test_mrc_fuzz_inputs.cpp)
  target_include_directories(test_mrc_fuzz_inputs PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(test_mrc_fuzz_inputs PRIVATE tmw_clean GTest::gtest_main tmw_flags)
  target_compile_definitions(test_mrc_fuzz_inputs PRIVATE
    TMW_MRC_SEEDS_DIR="${PROJECT_SOURCE_DIR}/fuzz/corpus/mrc"
    TMW_MRC_REGRESSIONS_DIR="${PROJECT_SOURCE_DIR}/fuzz/regressions/mrc")
  add_test(NAME test_mrc_fuzz_inputs COMMAND test_mrc_fuzz_inputs)
  if(EMSCRIPTEN)
    # Run under Node like the library's suites (tests/CMakeLists.txt).
    foreach(test test_mrc test_mrc_fuzz_inputs)
      target_link_options(${test} PRIVATE -O1 -sSINGLE_FILE=1 -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1
        -sMAXIMUM_MEMORY=2GB -sEXIT_RUNTIME=1)
    endforeach()
  endif()
endif()
