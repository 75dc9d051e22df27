# Installation: the shared library with its SONAME, the public header,
# pkg-config and CMake package files, the tool with its manual page and bash
# completion. Included at the end of the top-level CMakeLists.txt, once every
# target exists. The Debian packages (debian/) install through it too.
#
#   cmake --install build --prefix PREFIX
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TMW_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tmwgr2mo)

# libTmwgr2mo.so.X.Y.Z, its SONAME libTmwgr2mo.so.X and the link
# libTmwgr2mo.so, all from the project's one version.
set_target_properties(Tmwgr2mo PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# The build tree's include folders are for targets of this build only; an
# installed consumer finds the header under the prefix.
get_target_property(tmw_include_dirs Tmwgr2mo INTERFACE_INCLUDE_DIRECTORIES)
set(tmw_exported_dirs "")
foreach(dir IN LISTS tmw_include_dirs)
  if(IS_ABSOLUTE "${dir}")
    list(APPEND tmw_exported_dirs "$<BUILD_INTERFACE:${dir}>")
  elseif(dir)
    list(APPEND tmw_exported_dirs "${dir}")
  endif()
endforeach()
list(APPEND tmw_exported_dirs "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(Tmwgr2mo PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${tmw_exported_dirs}")

# libtmwscan, the readers' C library, the same way beside it.
if(TARGET tmwscan)
  set_target_properties(tmwscan PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INTERFACE_INCLUDE_DIRECTORIES "${tmw_exported_dirs}")
  set(TMW_SCAN_TARGET tmwscan)
endif()

install(TARGETS Tmwgr2mo ${TMW_SCAN_TARGET} EXPORT Tmwgr2moTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tmwgr2mo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TMW_SCAN_TARGET)
  install(FILES ${PROJECT_SOURCE_DIR}/include/tmwscan.h ${PROJECT_SOURCE_DIR}/include/tmwclean.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# CMake package: find_package(Tmwgr2mo) gives Tmwgr2mo::Tmwgr2mo (and
# Tmwgr2mo::tmwscan, the readers, when the tool was built). The files
# locate everything relative to their own folder, so the installed tree may
# be moved.
install(EXPORT Tmwgr2moTargets NAMESPACE Tmwgr2mo:: FILE Tmwgr2moTargets.cmake
  DESTINATION ${TMW_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Tmwgr2moConfig.cmake.in
  ${CMAKE_BINARY_DIR}/Tmwgr2moConfig.cmake INSTALL_DESTINATION ${TMW_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/Tmwgr2moConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/Tmwgr2moConfig.cmake ${CMAKE_BINARY_DIR}/Tmwgr2moConfigVersion.cmake
  DESTINATION ${TMW_CMAKE_PACKAGE_DIR})

# pkg-config: the prefix is derived from the .pc file's own folder, so this
# file, too, holds no path of the build machine.
set(TMW_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${TMW_PC_DIR}")
  set(TMW_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH tmw_pc_up /tmwroot/${TMW_PC_DIR} /tmwroot)
  string(REGEX REPLACE "/$" "" tmw_pc_up "${tmw_pc_up}")
  set(TMW_PC_PREFIX "\${pcfiledir}/${tmw_pc_up}")
endif()
foreach(kind INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TMW_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TMW_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tmwgr2mo.pc.in ${CMAKE_BINARY_DIR}/tmwgr2mo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tmwgr2mo.pc DESTINATION ${TMW_PC_DIR})
if(TMW_SCAN_TARGET)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tmwscan.pc.in ${CMAKE_BINARY_DIR}/tmwscan.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tmwscan.pc DESTINATION ${TMW_PC_DIR})
endif()

if(TARGET gray2mono)
  install(TARGETS gray2mono RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Where the tool looks for it: LIBDIR/gray2mono, relative to BINDIR.
  install(TARGETS gray2mono-pdf LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gray2mono)
  install(FILES ${PROJECT_SOURCE_DIR}/man/gray2mono.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/gray2mono.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gray2mono)
endif()
