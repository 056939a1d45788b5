# The library's boundary check (examples/boundary_check.cmake) on inputs
# broken on purpose, one case a row: each must fail, and name each mismatch
# for what it is - a declared function that the library does not export is
# "declared by engine_api.h but not exported by the library", never a
# matter of plain C. The unchanged inputs must pass.
#
#   cmake <the check's own -D arguments> -DCHECK=boundary_check.cmake -DWORK=folder
#         -P boundary_check_cases.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${HEADER}" header)
set(failures "")

# run_case(NAME HEADER_TEXT DEF_FILE EXPECT_PASS EXPECTED_LINES...)
function(run_case name headerText definition expectPass)
  set(caseHeader "${WORK}/${name}/engine_api.h")
  file(WRITE "${caseHeader}" "${headerText}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DHEADER=${caseHeader} -DLIBRARY=${LIBRARY} -DHOST=${HOST}
                          -DOBJDUMP=${OBJDUMP} -DDEF=${definition} -DSANITIZER_CXX_RUNTIME=${SANITIZER_CXX_RUNTIME}
                          -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(problems "")
  if(expectPass AND NOT result EQUAL 0)
    string(APPEND problems "    it failed:\n${output}\n")
  elseif(NOT expectPass AND result EQUAL 0)
    string(APPEND problems "    it passed\n")
  endif()
  foreach(expected ${ARGN})
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND problems "    it does not say \"${expected}\"\n")
    endif()
  endforeach()
  if(output MATCHES "plain C")
    string(APPEND problems "    it calls a mismatch of names a matter of plain C\n")
  endif()
  if(problems)
    set(failures "${failures}  ${name}:\n${problems}" PARENT_SCOPE)
  else()
    message(STATUS "${name}: as expected")
  endif()
endfunction()

run_case(unchanged "${header}" "${DEF}" TRUE)

string(REPLACE "\n#endif /* ENGINE_API_H */" "\nENGINE_API int32_t EngineNotExported(void);\n#endif /* ENGINE_API_H */"
       extra "${header}")
run_case(declared_not_exported "${extra}" "${DEF}" FALSE
         "EngineNotExported: declared by engine_api.h but not exported by the library")

string(REPLACE "ENGINE_API uint32_t EngineApiGetVersion(void);" "ENGINE_API uint32_t EngineApiGetVersion2(void);"
       renamed "${header}")
run_case(renamed "${renamed}" "${DEF}" FALSE
         "EngineApiGetVersion2: declared by engine_api.h but not exported by the library"
         "EngineApiGetVersion: exported by the library but not declared by engine_api.h"
         "EngineApiGetVersion: imported by the host but not declared by engine_api.h")

if(DEF)
  file(READ "${DEF}" definition)
  string(REPLACE "\n    EngineApiGetVersion\n" "\n" missing "${definition}")
  file(WRITE "${WORK}/missing.def" "${missing}")
  run_case(def_lacks_an_export "${header}" "${WORK}/missing.def" FALSE
           "EngineApiGetVersion: exported by the library but not listed by ${WORK}/missing.def")
  file(WRITE "${WORK}/extra.def" "${definition}    EngineNotExported\n")
  run_case(def_lists_too_much "${header}" "${WORK}/extra.def" FALSE
           "EngineNotExported: listed by ${WORK}/extra.def but not exported by the library")
  string(REGEX REPLACE "\nLIBRARY [^\n]*\n" "\nLIBRARY other.dll\n" other "${definition}")
  file(WRITE "${WORK}/other.def" "${other}")
  run_case(def_names_another_library "${header}" "${WORK}/other.def" FALSE "names the library \"other.dll\"")
endif()

if(failures)
  message(FATAL_ERROR "The boundary check did not answer as it should:\n${failures}")
endif()
