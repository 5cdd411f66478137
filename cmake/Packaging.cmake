# Installation of the library (both kinds), its public headers and the two
# programs, and the two ways outside projects find the installed library:
#   CMake:      find_package(KestrelStereo 0.3 CONFIG REQUIRED), targets
#               KestrelStereo::stereo (the kind BUILD_SHARED_LIBS chose, the
#               shared one by default), KestrelStereo::stereo_shared and
#               KestrelStereo::stereo_static
#   pkg-config: kestrel-stereo (the shared library; --static adds what the
#               static one needs)
# Only include/ is installed; the source tree stays private.
include(CMakePackageConfigHelpers)

set(KESTREL_STEREO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KestrelStereo)

install(TARGETS stereo stereo_shared stereo_static EXPORT KestrelStereoTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kestrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(BUILD_SHARED_LIBS)
  # The installed programs find the installed library beside them.
  file(RELATIVE_PATH _kestrel_stereo_bin_to_lib
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kestrel_stereo gbp_stereo PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_kestrel_stereo_bin_to_lib}")
endif()
install(TARGETS kestrel_stereo gbp_stereo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The OpenCV modules the library links, public and private alike: a static
# library hands its private dependencies on to whoever links it.
set(KESTREL_STEREO_OPENCV_PUBLIC "")
set(KESTREL_STEREO_OPENCV_PRIVATE "")
foreach(_kestrel_stereo_scope IN ITEMS PUBLIC PRIVATE)
  if(_kestrel_stereo_scope STREQUAL "PUBLIC")
    get_target_property(_kestrel_stereo_links stereo_static INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(_kestrel_stereo_links stereo_static LINK_LIBRARIES)
  endif()
  foreach(_kestrel_stereo_link IN LISTS _kestrel_stereo_links)
    if(_kestrel_stereo_link MATCHES "^opencv::(.+)$"
       AND NOT CMAKE_MATCH_1 IN_LIST KESTREL_STEREO_OPENCV_PUBLIC)
      list(APPEND KESTREL_STEREO_OPENCV_${_kestrel_stereo_scope} ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
list(JOIN KESTREL_STEREO_OPENCV_PUBLIC " " KESTREL_STEREO_OPENCV_MODULES)
list(JOIN KESTREL_STEREO_OPENCV_PRIVATE " " _kestrel_stereo_private_modules)
string(STRIP "${KESTREL_STEREO_OPENCV_MODULES} ${_kestrel_stereo_private_modules}"
  KESTREL_STEREO_OPENCV_MODULES)

# CMake package: the exported target, a config that finds OpenCV (through the
# same module as this build, shipped beside it) and Threads, and a version
# file.
install(EXPORT KestrelStereoTargets NAMESPACE KestrelStereo::
  DESTINATION ${KESTREL_STEREO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestrelStereoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KestrelStereoConfig.cmake
  INSTALL_DESTINATION ${KESTREL_STEREO_CMAKE_DIR})
# Before 1.0 a minor version may change the API: 0.3 asks for 0.3.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrelStereoConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/KestrelStereoConfig.cmake
  ${PROJECT_BINARY_DIR}/KestrelStereoConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindOpenCVModules.cmake
  DESTINATION ${KESTREL_STEREO_CMAKE_DIR})

# pkg-config file. The distribution's per-module OpenCV packages ship no
# opencv4.pc to require, so the OpenCV flags are written out. The paths are
# relative to the file's own folder, so the installed tree may be moved (and
# `cmake --install --prefix` may choose another prefix than the configured
# one).
function(kestrel_stereo_pc_path variable path)
  if(IS_ABSOLUTE "${path}")
    set(${variable} "${path}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${path}" PARENT_SCOPE)
  endif()
endfunction()
file(RELATIVE_PATH KESTREL_STEREO_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KESTREL_STEREO_PC_TO_PREFIX "${KESTREL_STEREO_PC_TO_PREFIX}")
kestrel_stereo_pc_path(KESTREL_STEREO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
kestrel_stereo_pc_path(KESTREL_STEREO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")

function(kestrel_stereo_pc_libs variable)
  set(flags "")
  foreach(module IN LISTS ARGN)
    get_filename_component(directory "${OpenCVModules_${module}_LIBRARY}" DIRECTORY)
    if(NOT directory IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES
       AND NOT "-L${directory}" IN_LIST flags)
      list(APPEND flags "-L${directory}")
    endif()
    list(APPEND flags "-lopencv_${module}")
  endforeach()
  list(JOIN flags " " flags)
  set(${variable} "${flags}" PARENT_SCOPE)
endfunction()
set(KESTREL_STEREO_PC_CFLAGS "-I\${includedir}")
if(NOT OpenCVModules_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  string(APPEND KESTREL_STEREO_PC_CFLAGS " -I${OpenCVModules_INCLUDE_DIR}")
endif()
kestrel_stereo_pc_libs(_kestrel_stereo_pc_public ${KESTREL_STEREO_OPENCV_PUBLIC})
kestrel_stereo_pc_libs(_kestrel_stereo_pc_private ${KESTREL_STEREO_OPENCV_PRIVATE})
string(STRIP "${_kestrel_stereo_pc_private} ${CMAKE_THREAD_LIBS_INIT}" _kestrel_stereo_pc_private)
# -lkestrel_stereo finds the shared library, which links what it uses
# itself; Libs.private is for `pkg-config --static`.
set(KESTREL_STEREO_PC_LIBS "${_kestrel_stereo_pc_public}")
set(KESTREL_STEREO_PC_LIBS_PRIVATE "${_kestrel_stereo_pc_private}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrel-stereo.pc.in
  ${PROJECT_BINARY_DIR}/kestrel-stereo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrel-stereo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
