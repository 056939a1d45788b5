# pa_add_version_resource(TARGET DESCRIPTION text): a Windows version
# resource for the target with the project's one version: FileVersion,
# ProductVersion, ProductName, FileDescription and the file's own name, as
# the file's properties show them on Windows. Nothing on other systems.
include_guard(GLOBAL)

set(PA_PRODUCT_NAME "Printer Agent")
set(PA_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(pa_add_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(PA_FILE_TYPE VFT_DLL)
    set(PA_ORIGINAL_FILENAME ${target}.dll)
  else()
    set(PA_FILE_TYPE VFT_APP)
    set(PA_ORIGINAL_FILENAME ${target}.exe)
  endif()
  set(PA_INTERNAL_NAME ${target})
  set(PA_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
  set(PA_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PA_VERSION_RESOURCE_TEMPLATE} ${resource} @ONLY)
  target_sources(${target} PRIVATE ${resource})
endfunction()
