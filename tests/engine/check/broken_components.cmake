# component-check on the components of broken_components.c, one broken way
# each: each gives exactly its finding - and the well-behaved one none - with
# the exit status the program promises, and every finding names a sentence
# that the docs hold (docs/writing-a-component.md, docs/engine-api.md).
# Then what component-check answers a command line it cannot take.
#
#   cmake -DCHECK=component-check -DLIBRARY=broken-components -DDOCS=docs
#         [-DRUN=wine-run|prefix] -P broken_components.cmake
#
# RUN: what runs the program (its words joined by "|"), none on linux.
cmake_minimum_required(VERSION 3.25)
foreach(var CHECK LIBRARY DOCS)
  if(NOT ${var})
    message(FATAL_ERROR "broken components: ${var} is not given")
  endif()
endforeach()
set(runner "")
if(RUN)
  string(REPLACE "|" ";" runner "${RUN}")
endif()

# The docs as one line of words, without their markup of code.
set(docs "")
foreach(page writing-a-component.md engine-api.md)
  file(READ "${DOCS}/${page}" text)
  string(APPEND docs " ${text}")
endforeach()
macro(plain var)
  string(REPLACE "`" "" ${var} "${${var}}")
  string(REGEX REPLACE "[ \t\r\n]+" " " ${var} "${${var}}")
endmacro()
plain(docs)

set(problems "")
macro(problem text)
  string(APPEND problems "  ${text}\n")
endmacro()

function(run_check out_var code_var)
  execute_process(COMMAND ${runner} "${CHECK}" ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
  set(${code_var} "${code}" PARENT_SCOPE)
endfunction()

set(modes none second-completion completion-after-release completion-without-start no-completion-after-cancel
    stale-offer entry-handle-changes text-not-utf8 notification-without-source failure-code-outside-table
    acknowledge-failed)
foreach(mode ${modes})
  set(bound 2000)
  if(mode STREQUAL "no-completion-after-cancel")
    # It uses the whole bound.
    set(bound 300)
  endif()
  run_check(out code --json --bound ${bound} --argument ${mode} "${LIBRARY}")
  string(JSON count ERROR_VARIABLE bad GET "${out}" count)
  if(bad)
    problem("${mode}: not one JSON object (${bad}), exit ${code}:\n${out}")
    continue()
  endif()
  set(expected_code 1)
  if(mode STREQUAL "none")
    set(expected_code 0)
  endif()
  if(NOT code EQUAL expected_code)
    problem("${mode}: exit ${code}, expected ${expected_code}")
  endif()
  if(mode STREQUAL "none" AND NOT count EQUAL 0)
    problem("none: ${count} findings:\n${out}")
  elseif(NOT mode STREQUAL "none" AND count EQUAL 0)
    problem("${mode}: no finding")
  endif()
  math(EXPR last "${count} - 1")
  if(count GREATER 0)
    foreach(index RANGE ${last})
      string(JSON found GET "${out}" findings ${index} code)
      string(JSON operation GET "${out}" findings ${index} operation)
      string(JSON contract GET "${out}" findings ${index} contract)
      if(NOT found STREQUAL mode)
        problem("${mode}: a finding ${found} (${operation}) besides its own")
      endif()
      plain(contract)
      string(FIND "${docs}" "${contract}" at)
      if(contract STREQUAL "" OR at EQUAL -1)
        problem("${mode}: the contract of ${found} is not a sentence of the docs: \"${contract}\"")
      endif()
    endforeach()
  endif()
endforeach()

# What cannot be checked, and what is no command line.
run_check(out code --argument no-such-component "${LIBRARY}")
if(NOT code EQUAL 1 OR NOT out MATCHES "cannot check: its factory made no component")
  problem("a factory that makes no component: exit ${code}:\n${out}")
endif()
foreach(words "--bound;50;${LIBRARY}" "--bound;x;${LIBRARY}" "--no-such-option;${LIBRARY}" "--json"
              "${LIBRARY};${LIBRARY}")
  run_check(out code ${words})
  if(NOT code EQUAL 2 OR NOT out MATCHES "usage: component-check")
    problem("the command line '${words}': exit ${code}, expected 2 with the usage:\n${out}")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "broken components:\n${problems}")
endif()
message(STATUS "broken components: each gives exactly its finding")
