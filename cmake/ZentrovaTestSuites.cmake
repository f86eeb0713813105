# Registers a GoogleTest program with ctest as one test per test suite, not one per test.
#
# Under the sanitizers a test process costs about half a second of processor time before its first
# test runs (the instrumented globals of a 150 MB program registered and poisoned, the leak scan at
# exit): one process per test spent more of a two-core run on starting processes than on the tests.
# A suite's tests share a fixture and one author's assumptions, so they share a process here as
# they do when the program is run by hand; suites still run apart, in parallel.
#
# The suites are listed when ctest runs (as gtest_discover_tests' PRE_TEST mode does), so that a
# cross-compiled or not yet built program costs the configure step nothing. A suite's ctest name is
# the suite's own ("ServeSlowPeers"), so `ctest -R` selects suites by the names the tests print; a
# suite of the same name in a second program is named "Suite (program)".

set(ZENTROVA_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZentrovaTestSuitesAdd.cmake)

# zentrova_add_test_suites(target TIMEOUT_PER_TEST seconds [LABELS l...] [RESOURCE_LOCK r...])
function(zentrova_add_test_suites target)
  cmake_parse_arguments(arg "" "TIMEOUT_PER_TEST" "LABELS;RESOURCE_LOCK" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(ZENTROVA_SUITES_PROGRAM \"$<TARGET_FILE:${target}>\")
set(ZENTROVA_SUITES_NAME \"${target}\")
set(ZENTROVA_SUITES_LIST_FILE \"${list_file}\")
set(ZENTROVA_SUITES_TIMEOUT_PER_TEST \"${arg_TIMEOUT_PER_TEST}\")
set(ZENTROVA_SUITES_LABELS \"${arg_LABELS}\")
set(ZENTROVA_SUITES_RESOURCE_LOCK \"${arg_RESOURCE_LOCK}\")
set(ZENTROVA_SUITES_WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
include(\"${ZENTROVA_TEST_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
