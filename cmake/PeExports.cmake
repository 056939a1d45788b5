# The names in a Windows DLL's export table, as `objdump -p` shows them:
#   pa_read_pe_exports(OBJDUMP LIBRARY OUT_VAR)
# Used by the build (engine.def is written from the export table) and by the
# library's boundary check, so that both read the table the same way.
function(pa_read_pe_exports objdump library outVar)
  execute_process(COMMAND ${objdump} -p "${library}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${objdump} -p ${library} failed")
  endif()
  # The name list: "[   4] EngineContextAbort" (the address list,
  # "[   4] +base[   5] 40a0 Export RVA", is not a name).
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(names "")
  set(inNameTable OFF)
  foreach(line ${lines})
    if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
      set(inNameTable ON)
    elseif(inNameTable AND line MATCHES "^[\t ]*\\[ *[0-9]+\\] ([A-Za-z_?@][^ ]*)$")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(inNameTable AND NOT line MATCHES "^[\t ]*$")
      set(inNameTable OFF)
    endif()
  endforeach()
  set(${outVar} "${names}" PARENT_SCOPE)
endfunction()
