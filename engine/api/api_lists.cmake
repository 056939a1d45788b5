# Writes what a host of this tree takes from engine_api.h, made when the
# host is built so that nothing of the header is typed a second time: a
# host that read the library's own header when it runs would hold the
# library against itself.
#
#   cmake -DHEADER=engine_api.h [-DC_LIST=engine_api_functions.h] [-DPYTHON=engine_api.py] -P api_lists.cmake
#
# C_LIST: ENGINE_API_FUNCTIONS(X), X(name) for every function the header
# declares, for a host that finds them by name in a library it loads (the
# version it checks is the header's own ENGINE_API_VERSION).
# PYTHON: a module for a host written with ctypes: ENGINE_API_VERSION, the
# header's constants (numbers, and texts as bytes) and FUNCTIONS, the
# result and argument types of each function.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/EngineApiHeader.cmake)

if(NOT HEADER)
  message(FATAL_ERROR "api lists: HEADER is not given")
endif()
pa_read_engine_api("${HEADER}" api)
get_filename_component(header_name "${HEADER}" NAME)

if(C_LIST)
  set(text "/* Made from ${header_name} when this program was built (engine/api/api_lists.cmake);\n")
  string(APPEND text " * made again whenever the header changes, never edited. */\n")
  string(APPEND text "#ifndef ENGINE_API_FUNCTIONS_H\n#define ENGINE_API_FUNCTIONS_H\n\n")
  string(APPEND text "/* X(name) for every function that ${header_name} declares, in its order. */\n")
  string(APPEND text "#define ENGINE_API_FUNCTIONS(X)")
  foreach(name ${api_FUNCTIONS})
    string(APPEND text " \\\n  X(${name})")
  endforeach()
  string(APPEND text "\n\n#endif /* ENGINE_API_FUNCTIONS_H */\n")
  file(WRITE "${C_LIST}" "${text}")
endif()

# The ctypes type of one of the header's types: the integers by their
# width, a text handed in as bytes, every other pointer and every function
# pointer as an address (c_void_p takes a ctypes pointer, byref(), a
# CFUNCTYPE function and None alike). uintptr_t is c_size_t, as wide on
# every platform the library is built for.
function(ctype type out)
  if(type STREQUAL "void")
    set(result "None")
  elseif(type MATCHES "^u?int(8|16|32|64)_t$")
    string(REPLACE "_t" "" result "c_${type}")
  elseif(type STREQUAL "uintptr_t")
    set(result "c_size_t")
  elseif(type STREQUAL "const char*")
    set(result "c_char_p")
  elseif(type MATCHES "\\*$" OR type IN_LIST api_CALLBACKS)
    set(result "c_void_p")
  else()
    message(FATAL_ERROR "api lists: no ctypes type for ${type} of ${header_name}: name one in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

if(PYTHON)
  set(text "\"\"\"Made from ${header_name} when this host was built (engine/api/api_lists.cmake);\n")
  string(APPEND text "made again whenever the header changes, never edited.\n\n")
  string(APPEND text "ENGINE_API_VERSION is the interface this host speaks; the other constants are the\n")
  string(APPEND text "header's (texts as bytes); FUNCTIONS holds, for each function the header declares,\n")
  string(APPEND text "its ctypes result type and argument types.\n\"\"\"\n\n")
  set(functions "")
  set(used "")
  foreach(name ${api_FUNCTIONS})
    ctype("${api_RESULT_${name}}" result)
    set(arguments "")
    foreach(type ${api_PARAMETERS_${name}})
      ctype("${type}" argument)
      string(APPEND arguments "${argument}, ")
      list(APPEND used ${argument})
    endforeach()
    string(REGEX REPLACE ", $" "" arguments "${arguments}")
    list(LENGTH api_PARAMETERS_${name} count)
    if(count EQUAL 1)
      string(APPEND arguments ",")
    endif()
    string(APPEND functions "    \"${name}\": (${result}, (${arguments})),\n")
    list(APPEND used ${result})
  endforeach()
  list(REMOVE_ITEM used None)
  list(REMOVE_DUPLICATES used)
  list(SORT used)
  string(REPLACE ";" ", " used "${used}")
  string(APPEND text "from ctypes import ${used}\n\n")
  foreach(name ${api_CONSTANTS})
    set(value "${api_VALUE_${name}}")
    if(value MATCHES "^\"")
      set(value "b${value}")
    else()
      string(REGEX REPLACE "[uU]$" "" value "${value}")
    endif()
    string(APPEND text "${name} = ${value}\n")
  endforeach()
  string(APPEND text "\nFUNCTIONS = {\n${functions}}\n")
  file(WRITE "${PYTHON}" "${text}")
endif()
