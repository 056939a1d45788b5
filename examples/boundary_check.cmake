# The engine library's boundary, as the binaries show it: the library
# exports exactly the functions that engine_api.h declares, and no C++ name;
# the module-definition file (engine.def, Windows) lists exactly those; the
# C host imports nothing but C names, none that the header does not declare
# from the library, and no C++ runtime of its own.
#
#   cmake -DHEADER=engine_api.h -DLIBRARY=libengine.so|engine.dll
#         -DHOST=engine-c-host[.exe] -DOBJDUMP=objdump [-DDEF=engine.def]
#         [-DSANITIZER_CXX_RUNTIME=ON] -P boundary_check.cmake
#
# Each mismatch is reported as what it is ("declared by engine_api.h but not
# exported by the library", "a C++ name", ...), one a line.
#
# SANITIZER_CXX_RUNTIME: the host was linked with the sanitizers' C++
# runtime (clang's sanitizer builds), which needs the C++ library.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/EngineApiHeader.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/PeExports.cmake)

foreach(var HEADER LIBRARY HOST OBJDUMP)
  if(NOT ${var})
    message(FATAL_ERROR "boundary check: ${var} is not given")
  endif()
endforeach()

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

# What the header declares: every ENGINE_API function, by name, read as
# the hosts' lists are made from it.
pa_read_engine_api("${HEADER}" header)
set(declared ${header_FUNCTIONS})
list(LENGTH declared declaredCount)
if(declaredCount LESS 50)
  problem("only ${declaredCount} functions found in ${HEADER}: the reading of the header is broken")
endif()

execute_process(COMMAND ${OBJDUMP} -p "${HOST}" OUTPUT_VARIABLE hostDump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "boundary check: ${OBJDUMP} -p ${HOST} failed")
endif()

set(exported "")
set(imported "")
set(hostLibraries "")
if(LIBRARY MATCHES "\\.dll$")
  pa_read_pe_exports(${OBJDUMP} "${LIBRARY}" exported)
  # The host's import table: "DLL Name: engine.dll", then its members.
  string(REPLACE ";" "," hostDump "${hostDump}")
  string(REPLACE "\n" ";" hostLines "${hostDump}")
  set(dll "")
  foreach(line ${hostLines})
    if(line MATCHES "DLL Name: (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" dll)
      string(TOLOWER "${dll}" dll)
      list(APPEND hostLibraries ${dll})
    elseif(dll STREQUAL "engine.dll" AND line MATCHES "^[\t ]+[0-9a-f]+[\t ]+[0-9]+[\t ]+([A-Za-z_][A-Za-z0-9_@]*)$")
      list(APPEND imported ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[\t ]+[0-9a-f]+[\t ]+[0-9]+[\t ]+(_Z[^ ]*)$")
      problem("the host imports the C++ name ${CMAKE_MATCH_1} from ${dll}")
    endif()
  endforeach()
else()
  get_filename_component(tools "${OBJDUMP}" DIRECTORY)
  find_program(NM NAMES nm HINTS "${tools}")
  execute_process(COMMAND ${NM} -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE symbols)
  string(REGEX MATCHALL "[^\n ]+\n" names "${symbols}")
  foreach(name ${names})
    string(STRIP "${name}" name)
    list(APPEND exported ${name})
  endforeach()
  execute_process(COMMAND ${NM} -D --undefined-only "${HOST}" OUTPUT_VARIABLE undefined)
  string(REGEX MATCHALL "[^\n ]+\n" names "${undefined}")
  foreach(name ${names})
    string(STRIP "${name}" name)
    if(name MATCHES "^_Z.*@(CXXABI|GLIBCXX)_" AND SANITIZER_CXX_RUNTIME)
      # The C++ library's own, for the sanitizers' runtime in the host.
    elseif(name MATCHES "^_Z")
      problem("the host imports the C++ name ${name}")
    elseif(name MATCHES "^Engine")
      list(APPEND imported ${name})
    endif()
  endforeach()
  string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${hostDump}")
  foreach(entry ${needed})
    string(REGEX REPLACE "NEEDED +" "" entry "${entry}")
    list(APPEND hostLibraries ${entry})
  endforeach()
endif()

# Every name of `names` must be one of `known`; `what` says what a name
# that is not is ("declared by engine_api.h but not exported by the
# library", ...). A C++ name is reported as that, whichever list it is in.
macro(expect_known names known what)
  foreach(name ${${names}})
    if(name MATCHES "^_Z")
      problem("${name}: a C++ name, ${what}")
    elseif(NOT name IN_LIST ${known})
      problem("${name}: ${what}")
    endif()
  endforeach()
endmacro()
expect_known(exported declared "exported by the library but not declared by engine_api.h")
expect_known(declared exported "declared by engine_api.h but not exported by the library")
expect_known(imported declared "imported by the host but not declared by engine_api.h")

# The module-definition file: its LIBRARY line names the library, and its
# EXPORTS are exactly the library's exports.
if(DEF)
  file(STRINGS "${DEF}" definitionLines)
  get_filename_component(libraryName "${LIBRARY}" NAME)
  set(defined "")
  set(named "")
  foreach(line ${definitionLines})
    if(line MATCHES "^LIBRARY[\t ]+\"?([^\" ]+)\"?")
      set(named ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[\t ]+([A-Za-z_][A-Za-z0-9_@]*)")
      list(APPEND defined ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT named STREQUAL libraryName)
    problem("${DEF} names the library \"${named}\", not ${libraryName}")
  endif()
  expect_known(defined exported "listed by ${DEF} but not exported by the library")
  expect_known(exported defined "exported by the library but not listed by ${DEF}")
endif()
list(LENGTH imported importedCount)
if(importedCount EQUAL 0)
  problem("the host imports nothing of the library: the reading of its import table is broken")
endif()
foreach(library ${hostLibraries})
  if(SANITIZER_CXX_RUNTIME)
    # The sanitizers' C++ runtime needs it, not the host's own code.
  elseif(library MATCHES "stdc\\+\\+|libc\\+\\+")
    problem("the host needs the C++ runtime ${library} itself")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "The library boundary check failed:\n${problems}")
endif()
list(LENGTH exported exportedCount)
set(definition "")
if(DEF)
  set(definition ", all in ${DEF}")
endif()
message(STATUS "boundary: ${exportedCount} functions exported, all declared, all C${definition}; "
               "the host imports ${importedCount} of them and needs ${hostLibraries}")
