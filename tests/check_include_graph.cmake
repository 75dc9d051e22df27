# Fails on any #include "..." edge of src/, tools/, bench/ or fuzz/ outside
# the allowed set below, and on any call of the process-wide kernel choice
# outside the code that makes it and the driver that takes it.
#
#   cmake -DROOT=<source dir> -P check_include_graph.cmake
#
# EXTRA_LINES (optional, for the check's own tests) is a list of
# "<file>|<line>" entries read as if <line> stood in <file>.
#
# A file's part is its module in src/ (api, driver, threshold, bitmap,
# common), the tool's pieces (cli, image_io, jbig2; tools/gray2mono.cpp is
# cli), the readers' C library (scan: tools/scan/), toolstests, bench or
# fuzz, and the clean-up stage's part (clean: clean/) with its tests
# (cleantests). An include names the part it reaches by its first path component;
# "tmwgr2mo.h", "tmwscan.h" and "tmwclean.h" are the public headers (include) and
# "api/tmwgr2mo_internal.h" the internal face (internal). Paths with ".."
# are never allowed.

# The allowed set, written once: each part and the parts it may include.
# The library runs api -> driver -> {threshold, bitmap} -> common. The tool
# sees the public header and the internal face only. The benchmarks and the
# kernel fuzz target also reach the module headers whose loops they time or
# compare; the readers' fuzz target reaches the tool's image readers. The
# JBIG2 encoder stands alone: the PDF writer, tests, benchmarks and fuzz
# targets use it. The readers' C library stands on the image readers and the
# internal face, and the tool takes the library's refusal words from it.
# The tool's tests reach the fuzz harnesses of the targets they replay.
set(allowed_api       api driver common include internal)
set(allowed_driver    driver threshold bitmap common include)
set(allowed_threshold threshold common)
set(allowed_bitmap    bitmap common)
set(allowed_common    common)
set(allowed_cli       cli image_io scan include internal)
set(allowed_scan      scan image_io include internal)
set(allowed_image_io  image_io jbig2)
set(allowed_jbig2     jbig2)
set(allowed_toolstests cli image_io scan jbig2 support include internal fuzz)
set(allowed_bench     bench support include internal common threshold bitmap jbig2)
set(allowed_fuzz      fuzz include internal common threshold image_io jbig2 clean)
# The clean-up stage's part stands on its own C face; its tests see its
# insides and replay its fuzz target's seeds.
set(allowed_clean      clean include)
set(allowed_cleantests clean include fuzz)

# Only these files may ask for the process-wide kernel level.
set(kernel_choice_callers src/common/kernel_level.cpp src/driver/conversion_driver.cpp)

cmake_minimum_required(VERSION 3.18)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source directory) is not set")
endif()

function(part_of_file file out)
  if(file MATCHES "^src/([a-z_]+)/")
    set(part "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^tools/(cli|image_io|jbig2|scan)/")
    set(part "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^tools/tests/")
    set(part toolstests)
  elseif(file MATCHES "^tools/")
    set(part cli)
  elseif(file MATCHES "^clean/tests/")
    set(part cleantests)
  elseif(file MATCHES "^clean/")
    set(part clean)
  elseif(file MATCHES "^(bench|fuzz)/")
    set(part "${CMAKE_MATCH_1}")
  else()
    set(part unknown)
  endif()
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

function(part_of_include path out)
  if(path MATCHES "\\.\\.")
    set(part relative)
  elseif(path STREQUAL "tmwgr2mo.h" OR path STREQUAL "tmwscan.h" OR path STREQUAL "tmwclean.h")
    set(part include)
  elseif(path STREQUAL "api/tmwgr2mo_internal.h")
    set(part internal)
  elseif(path MATCHES "^(api|driver|threshold|bitmap|common|cli|image_io|jbig2|scan|support|clean)/")
    set(part "${CMAKE_MATCH_1}")
  elseif(path STREQUAL "gray2mono_harness.h" OR path STREQUAL "tiff_codec_harness.h"
         OR path STREQUAL "mrc_harness.h")
    set(part fuzz)
  else()
    set(part unknown)
  endif()
  set(${out} "${part}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${ROOT}
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp ${ROOT}/fuzz/*.h ${ROOT}/fuzz/*.cpp
     ${ROOT}/clean/*.h ${ROOT}/clean/*.cpp)

# Every (file, line) pair to examine: the files' include and kernel-choice
# lines, then the extra lines.
set(entries "")
foreach(file ${files})
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"|activeKernelLevel[ \t]*\\(")
  foreach(line ${lines})
    list(APPEND entries "${file}|${line}")
  endforeach()
endforeach()
list(APPEND entries ${EXTRA_LINES})

set(errors "")
foreach(entry ${entries})
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} file)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${entry}" ${rest} -1 line)
  part_of_file(${file} from)
  if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
    set(path "${CMAKE_MATCH_1}")
    part_of_include("${path}" to)
    if(from STREQUAL "unknown" OR to STREQUAL "unknown" OR to STREQUAL "relative")
      list(APPEND errors "${file}: #include \"${path}\": outside the known parts")
    elseif(NOT to IN_LIST allowed_${from})
      list(APPEND errors "${file}: #include \"${path}\": ${from} -> ${to} is not an allowed edge")
    endif()
  elseif(line MATCHES "activeKernelLevel[ \t]*\\(" AND file MATCHES "^src/"
         AND NOT file IN_LIST kernel_choice_callers
         AND NOT file STREQUAL "src/common/kernel_level.h")
    list(APPEND errors "${file}: reads the process-wide kernel level instead of the table handed down")
  endif()
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "include graph:\n  ${text}")
endif()
list(LENGTH entries count)
message(STATUS "include graph: ${count} lines checked, every edge allowed")
