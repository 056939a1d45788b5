# engine_api.h read as the one place that names the library's functions,
# their prototypes, the interface version and the constants: the boundary
# check holds the binaries against what it reads here, and the hosts of this
# tree are built with lists made from it (engine/api/api_lists.cmake), so
# that nothing of the header is typed a second time.
#
#   pa_read_engine_api(HEADER PREFIX)
#
# sets, in the caller's scope:
#   PREFIX_FUNCTIONS         every function the header declares, in its order
#   PREFIX_RESULT_<name>     its result type ("uint32_t", "const char*", ...)
#   PREFIX_PARAMETERS_<name> its parameter types, a list (empty for none)
#   PREFIX_CALLBACKS         the function pointer types the header defines
#   PREFIX_VERSION           ENGINE_API_VERSION
#   PREFIX_CONSTANTS         the ENGINE_... macros whose value is a number or
#                            a text, each with PREFIX_VALUE_<name>: the
#                            number as C writes it (0x1u, -12) or the text
#                            with its quotes
# Types are written as the header writes them, spaces made single and none
# before a '*'.

function(pa_read_engine_api header prefix)
  file(READ "${header}" text)
  # Comments go first, so that nothing written in one counts.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")

  # The macros, a line each.
  set(constants "")
  string(REGEX MATCHALL "#define ENGINE_[A-Z0-9_]+ [^\n]+" defines "${text}")
  foreach(define ${defines})
    string(REGEX MATCH "^#define (ENGINE_[A-Z0-9_]+) +(.*[^ \t])[ \t]*$" matched "${define}")
    if(NOT matched)
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(value "${CMAKE_MATCH_2}")
    if(value MATCHES "^\\((-[0-9]+)\\)$")
      set(value ${CMAKE_MATCH_1})
    endif()
    if(value MATCHES "^-?(0x[0-9A-Fa-f]+|[0-9]+)[uU]?$" OR value MATCHES "^\"[^\"\\\\]*\"$")
      list(APPEND constants ${name})
      set(value_${name} "${value}")
    endif()
  endforeach()
  if(NOT value_ENGINE_API_VERSION MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${header} defines no ENGINE_API_VERSION")
  endif()

  # The declarations, once the preprocessor's lines are out and every run
  # of white space is one space.
  string(REGEX REPLACE "#[^\n]*" "" code "${text}")
  string(REGEX REPLACE "[ \t\r\n]+" " " code "${code}")
  string(REPLACE " *" "*" code "${code}")

  set(callbacks "")
  string(REGEX MATCHALL "typedef [^;()]+\\(\\*[A-Za-z0-9_]+\\)" typedefs "${code}")
  foreach(typedef ${typedefs})
    string(REGEX REPLACE ".*\\(\\*([A-Za-z0-9_]+)\\)$" "\\1" name "${typedef}")
    list(APPEND callbacks ${name})
  endforeach()

  set(functions "")
  # (Without their semicolons, which a list of CMake would split at.)
  string(REGEX MATCHALL "ENGINE_API [^;]+" declarations "${code}")
  foreach(declaration ${declarations})
    if(NOT declaration MATCHES "^ENGINE_API (.*[ *])(Engine[A-Za-z0-9_]+) ?\\((.*)\\) ?$")
      message(FATAL_ERROR "${header}: not read as a declaration: ${declaration}")
    endif()
    set(name ${CMAKE_MATCH_2})
    string(STRIP "${CMAKE_MATCH_1}" result)
    string(STRIP "${CMAKE_MATCH_3}" parameters)
    if(name IN_LIST functions)
      message(FATAL_ERROR "${header} declares ${name} twice")
    endif()
    list(APPEND functions ${name})
    set(types "")
    if(NOT parameters STREQUAL "void")
      string(REPLACE "," ";" parameters "${parameters}")
      foreach(parameter ${parameters})
        string(STRIP "${parameter}" parameter)
        # The type without the parameter's name.
        if(NOT parameter MATCHES "^(.*[ *])[A-Za-z_][A-Za-z0-9_]*$")
          message(FATAL_ERROR "${header}: a parameter of ${name} is not read: ${parameter}")
        endif()
        string(STRIP "${CMAKE_MATCH_1}" type)
        list(APPEND types "${type}")
      endforeach()
    endif()
    set(${prefix}_RESULT_${name} "${result}" PARENT_SCOPE)
    set(${prefix}_PARAMETERS_${name} "${types}" PARENT_SCOPE)
  endforeach()

  foreach(constant ${constants})
    set(${prefix}_VALUE_${constant} "${value_${constant}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_FUNCTIONS "${functions}" PARENT_SCOPE)
  set(${prefix}_CALLBACKS "${callbacks}" PARENT_SCOPE)
  set(${prefix}_CONSTANTS "${constants}" PARENT_SCOPE)
  set(${prefix}_VERSION "${value_ENGINE_API_VERSION}" PARENT_SCOPE)
endfunction()
