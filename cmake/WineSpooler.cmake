# The Windows tests' spooler under Wine: one private CUPS daemon for the whole
# ctest run, as a fixture (cupsd-fixture). ctest starts it before the first
# test that requires it and ends it after the last one, also when tests fail;
# `ctest --preset windows` therefore needs nothing started by hand. Every
# Wine program of the build is pointed at its socket (ProjectOptions.cmake).

function(pa_add_cupsd_fixture)
  # Once for the whole build: ctest's fixtures are global, while if(TEST)
  # sees only the tests of the current folder.
  get_property(defined GLOBAL PROPERTY pa_cupsd_fixture)
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY pa_cupsd_fixture TRUE)
  set(script ${PROJECT_SOURCE_DIR}/cmake/cupsd-fixture)
  add_test(NAME cupsd_start COMMAND bash ${script} start ${PA_CUPS_FOLDER})
  add_test(NAME cupsd_stop COMMAND bash ${script} stop ${PA_CUPS_FOLDER})
  set_tests_properties(cupsd_start PROPERTIES FIXTURES_SETUP cupsd)
  set_tests_properties(cupsd_stop PROPERTIES FIXTURES_CLEANUP cupsd)
  pa_time_limit(cupsd_start cupsd_stop)
endfunction()

# The test talks to the spooler: it runs with the private CUPS daemon.
function(pa_use_private_spooler test)
  pa_add_cupsd_fixture()
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED cupsd)
endfunction()
