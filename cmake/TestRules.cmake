# Two rules for every ctest test, each with its function here, which
# tests/ctest_rules.cmake (itself a test) checks of every test of the build.
#
# Time limits. Every test has one of its own, so that a test that does not
# end is stopped at its limit instead of holding up the suite. The tests' own waits are bounded well inside it (kWaitLimit in
# tests/engine/engine_test_support.h, 20 s), so that they, not ctest, say
# what did not end.
#
# The default serves every test that ends within about ten seconds on a
# two-core machine under the sanitizers and under Wine (a Wine program that
# comes first makes its fresh prefix, about ten seconds more); a test that
# needs more names its own limit, sized from its time there with a margin of
# five or more.
set(PA_TEST_TIME_LIMIT 60 CACHE STRING "Seconds that a ctest test may run unless it names its own limit")

# pa_time_limit(TEST... [SECONDS n]): the tests' limit, the default unless
# SECONDS names another.
function(pa_time_limit)
  cmake_parse_arguments(ARG "" "SECONDS" "" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${PA_TEST_TIME_LIMIT})
  endif()
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${ARG_SECONDS})
endfunction()

# A test judged by its output (PASS_REGULAR_EXPRESSION) passes whatever its
# exit code, also the one of a sanitizer that found a leak or a fault: a
# sanitizer's report in its output fails it all the same.
set(PA_SANITIZER_REPORT "ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|runtime error: ")
function(pa_fail_on_sanitizer_reports)
  set_property(TEST ${ARGN} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "${PA_SANITIZER_REPORT}")
endfunction()
