# Run by ctest (script mode) for one test program: lists its suites once the program is newer than
# the list, then adds one test per suite. Variables are set by the include file that
# zentrova_add_test_suites() generates.

if(NOT EXISTS "${ZENTROVA_SUITES_PROGRAM}")
  # Not built: one test that says so fails in its place, as a missing program would.
  add_test("${ZENTROVA_SUITES_NAME}_NOT_BUILT" "${ZENTROVA_SUITES_NAME}_NOT_BUILT")
  return()
endif()

set(zentrova_suites_listed "")
if(EXISTS "${ZENTROVA_SUITES_LIST_FILE}")
  file(READ "${ZENTROVA_SUITES_LIST_FILE}" zentrova_suites_listed)
endif()
if(zentrova_suites_listed STREQUAL "" OR
   "${ZENTROVA_SUITES_PROGRAM}" IS_NEWER_THAN "${ZENTROVA_SUITES_LIST_FILE}")
  execute_process(COMMAND "${ZENTROVA_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${ZENTROVA_SUITES_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE listed ERROR_VARIABLE listed_errors RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ZENTROVA_SUITES_PROGRAM} --gtest_list_tests failed (${status}): ${listed_errors}")
  endif()
  # A suite line ends in "." (a typed suite's then has "  # TypeParam = ..."); its tests follow,
  # indented. Disabled suites and tests are left out as GoogleTest leaves them out.
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite "")
      endif()
    elseif(suite AND line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      if(NOT DEFINED count_${suite})
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
      endif()
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  set(content "")
  foreach(suite IN LISTS suites)
    string(APPEND content "zentrova_suite([==[${suite}]==] ${count_${suite}})\n")
    # Every program's list is made in one scope: the next one may have a suite of this name.
    unset(count_${suite})
  endforeach()
  if(content STREQUAL "")
    # A program that lists no test would otherwise pass unseen with none of its tests run.
    set(content "add_test([==[${ZENTROVA_SUITES_NAME}_LISTS_NO_TESTS]==] [==[${ZENTROVA_SUITES_NAME}_LISTS_NO_TESTS]==])\n")
  endif()
  file(WRITE "${ZENTROVA_SUITES_LIST_FILE}" "${content}")
endif()

# Every program's include runs in one scope: names seen before are kept to tell suites apart.
macro(zentrova_suite suite tests)
  set(zentrova_suite_name "${suite}")
  # list(FIND), not IN_LIST: ctest reads this file under the policies of no project.
  list(FIND ZENTROVA_SUITES_SEEN "${suite}" zentrova_suite_seen_at)
  if(NOT zentrova_suite_seen_at EQUAL -1)
    set(zentrova_suite_name "${suite} (${ZENTROVA_SUITES_NAME})")
  endif()
  list(APPEND ZENTROVA_SUITES_SEEN "${suite}")
  add_test("${zentrova_suite_name}" "${ZENTROVA_SUITES_PROGRAM}" "--gtest_filter=${suite}.*")
  # Each test keeps its own time-out's worth; a suite that hangs still ends within 20 minutes.
  math(EXPR zentrova_suite_timeout "${ZENTROVA_SUITES_TIMEOUT_PER_TEST} * ${tests}")
  if(zentrova_suite_timeout GREATER 1200)
    set(zentrova_suite_timeout 1200)
  endif()
  set_tests_properties("${zentrova_suite_name}" PROPERTIES
    WORKING_DIRECTORY "${ZENTROVA_SUITES_WORKING_DIRECTORY}"
    TIMEOUT ${zentrova_suite_timeout})
  if(ZENTROVA_SUITES_LABELS)
    set_tests_properties("${zentrova_suite_name}" PROPERTIES LABELS "${ZENTROVA_SUITES_LABELS}")
  endif()
  if(ZENTROVA_SUITES_RESOURCE_LOCK)
    set_tests_properties("${zentrova_suite_name}" PROPERTIES RESOURCE_LOCK "${ZENTROVA_SUITES_RESOURCE_LOCK}")
  endif()
endmacro()

include("${ZENTROVA_SUITES_LIST_FILE}")
