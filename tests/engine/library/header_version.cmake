# Writes a copy of engine_api.h whose ENGINE_API_VERSION is moved by SHIFT
# (-1: the header a host was built against before this version; 1: the
# header of a later version), for hosts that are built as a host of
# another version would be.
#
#   cmake -DINPUT=engine_api.h -DOUTPUT=folder/engine_api.h -DSHIFT=-1 -P header_version.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" header)
if(NOT header MATCHES "\n#define ENGINE_API_VERSION ([0-9]+)\n")
  message(FATAL_ERROR "${INPUT} defines no ENGINE_API_VERSION")
endif()
math(EXPR version "${CMAKE_MATCH_1} + (${SHIFT})")
if(version LESS 0)
  message(FATAL_ERROR "no version ${version}")
endif()
string(REGEX REPLACE "\n#define ENGINE_API_VERSION [0-9]+\n" "\n#define ENGINE_API_VERSION ${version}\n" header
       "${header}")
file(WRITE "${OUTPUT}" "${header}")
