# Fails on any #include "..." edge of src/, the parts beside it (jbig2/,
# scan/, pdf/, tools/), web/, bench/ or fuzz/ outside the allowed set below,
# and on any call of the process-wide kernel choice outside the code that
# makes it and the driver that takes it.
#
#   cmake -DROOT=<source dir> -P check_include_graph.cmake
#
# EXTRA_LINES (optional, for the check's own tests) is a list of
# "<file>|<line>" entries read as if <line> stood in <file>.
#
# A file's part is its module in src/ (api, driver, threshold, bitmap,
# common), its part beside the library (jbig2, scan, pdf; the tool, cli:
# tools/cli/ and tools/gray2mono.cpp), a part's tests (jbig2tests,
# scantests, pdftests, tooltests, cleantests: <part>/tests/), the clean-up
# stage (clean), web, bench or fuzz. An include names the part it reaches by
# its first path component; "tmwgr2mo.h", "tmwscan.h" and "tmwclean.h" are
# the public headers (include),
# "api/tmwgr2mo_internal.h" the internal face (internal) and "support/" the
# tests' and benchmarks' own support. Paths with ".." are never allowed.

# The allowed set, written once: each part and the parts it may include.
# The library runs api -> driver -> {threshold, bitmap} -> common. The parts
# beside it see the public header and the internal face only, and run
# cli -> pdf -> {scan, jbig2}: the JBIG2 encoder stands alone, the readers
# stand on the library, the PDF module on the readers and the encoder, and
# the tool on all of them. A part's tests reach that part and the parts
# below it; the readers' tests reach the fuzz harnesses of the targets they
# replay. The benchmarks and the kernel fuzz target also reach the module
# headers whose loops they time or compare. The clean-up stage stands alone
# behind include/tmwclean.h: every face reaches it through that header.
set(allowed_api        api driver common include internal)
set(allowed_driver     driver threshold bitmap common include)
set(allowed_threshold  threshold common)
set(allowed_bitmap     bitmap common)
set(allowed_common     common)
set(allowed_jbig2      jbig2)
set(allowed_scan       scan include internal)
set(allowed_pdf        pdf scan jbig2 include)
set(allowed_clean      clean include)
set(allowed_cli        cli pdf scan include internal)
set(allowed_jbig2tests jbig2 support include)
set(allowed_scantests  scan support include internal fuzz)
set(allowed_pdftests   pdf scan support include)
set(allowed_cleantests clean include fuzz)  # and the harness of the fuzz target they replay
set(allowed_tooltests  cli pdf scan support include internal)
set(allowed_web        scan include internal)
set(allowed_bench      bench support include internal common threshold bitmap jbig2)
set(allowed_fuzz       fuzz include internal common threshold scan pdf jbig2 clean)

# Only these files may ask for the process-wide kernel level.
set(kernel_choice_callers src/common/kernel_level.cpp src/driver/conversion_driver.cpp)

cmake_minimum_required(VERSION 3.18)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source directory) is not set")
endif()

function(part_of_file file out)
  if(file MATCHES "^src/([a-z_]+)/")
    set(part "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^(jbig2|scan|pdf|clean)/tests/")
    set(part "${CMAKE_MATCH_1}tests")
  elseif(file MATCHES "^tools/tests/")
    set(part tooltests)
  elseif(file MATCHES "^(jbig2|scan|pdf|clean)/")
    set(part "${CMAKE_MATCH_1}")
  elseif(file MATCHES "^tools/(cli/[^/]+|gray2mono\\.cpp)$")
    set(part cli)
  elseif(file MATCHES "^(web|bench|fuzz)/")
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
  elseif(path MATCHES "^(api|driver|threshold|bitmap|common|cli|scan|pdf|jbig2|clean|support)/")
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
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/jbig2/*.h ${ROOT}/jbig2/*.cpp ${ROOT}/scan/*.h ${ROOT}/scan/*.cpp
     ${ROOT}/pdf/*.h ${ROOT}/pdf/*.cpp ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp ${ROOT}/web/*.h ${ROOT}/web/*.cpp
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
