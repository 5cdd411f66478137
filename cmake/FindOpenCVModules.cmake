# Finds the OpenCV 4 modules named in OpenCVModules_FIND_COMPONENTS from the
# distribution's per-module development packages (which ship headers and
# libraries but no CMake package file) and defines an imported target
# opencv::<module> for each.
find_path(OpenCVModules_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
set(_opencv_missing "")
foreach(_module IN LISTS OpenCVModules_FIND_COMPONENTS)
  find_library(OpenCVModules_${_module}_LIBRARY opencv_${_module})
  if(OpenCVModules_${_module}_LIBRARY AND OpenCVModules_INCLUDE_DIR)
    set(OpenCVModules_${_module}_FOUND TRUE)
    if(NOT TARGET opencv::${_module})
      add_library(opencv::${_module} UNKNOWN IMPORTED)
      set_target_properties(opencv::${_module} PROPERTIES
        IMPORTED_LOCATION "${OpenCVModules_${_module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCVModules_INCLUDE_DIR}")
    endif()
  else()
    set(OpenCVModules_${_module}_FOUND FALSE)
  endif()
endforeach()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVModules
  REQUIRED_VARS OpenCVModules_INCLUDE_DIR
  HANDLE_COMPONENTS)
