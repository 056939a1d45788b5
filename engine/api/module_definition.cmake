# Writes engine.def, the module-definition file of engine.dll, from the
# DLL's own export table, so that it lists exactly what the DLL exports.
# A host built with another toolchain makes its import library from it
# (lib /def:engine.def /out:engine.lib /machine:x64).
#
#   cmake -DOBJDUMP=objdump -DLIBRARY=engine.dll -DOUTPUT=engine.def -P module_definition.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PeExports.cmake)

foreach(var OBJDUMP LIBRARY OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "module definition: ${var} is not given")
  endif()
endforeach()

pa_read_pe_exports(${OBJDUMP} "${LIBRARY}" names)
if(NOT names)
  message(FATAL_ERROR "module definition: ${LIBRARY} exports nothing (or its export table was not read)")
endif()
get_filename_component(dll "${LIBRARY}" NAME)
set(text "; The functions that ${dll} exports, for an import library of any toolchain:\n")
string(APPEND text ";   lib /def:engine.def /out:engine.lib /machine:x64\n")
string(APPEND text "LIBRARY ${dll}\nEXPORTS\n")
foreach(name ${names})
  string(APPEND text "    ${name}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
