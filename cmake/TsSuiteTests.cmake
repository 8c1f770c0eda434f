# Run after a test program is linked (cmake -P): lists its tests and writes the CTest entries for them into
# CTEST_FILE. Each test suite becomes one entry that runs the whole suite in one process ("<Suite>", with
# --gtest_filter=<Suite>.*), or with PER_TEST one entry per test ("<Suite>.<Test>").
#
# A suite in one process: a GL test program spends a fifth of a second loading the graphics libraries and making
# its first context, every program some fifty milliseconds loading the engine's libraries; run one process per
# test, that start-up was a third of the whole test run.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, PER_TEST (ON/OFF), TEST_LABELS, TEST_ENVIRONMENT
# (lists joined with "|", since a list does not survive the command line), TEST_COST (may be empty).

cmake_policy(VERSION 3.25)

foreach(var TEST_EXECUTABLE TEST_WORKING_DIR CTEST_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TsSuiteTests.cmake needs ${var}")
  endif()
endforeach()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# The listing: a suite's line ("Suite." or "Prefix/Suite/0.", then perhaps "  # TypeParam = ..."), then its
# tests indented by two spaces (perhaps followed by "  # GetParam() = ..."). Other lines (the runner's banner)
# are skipped. Disabled tests are left out, as GoogleTest leaves them out of a suite's run.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( |$)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      if(NOT suite IN_LIST suites)
        list(APPEND suites "${suite}")
        set(tests_${suite} "")
      endif()
      list(APPEND tests_${suite} "${test}")
    endif()
  endif()
endforeach()

# Each property's value in [==[...]==]: a list value (the labels, the environment) stays one argument, and names,
# filters and environment values may hold '/', '*', ';' or anything but that bracket.
string(REPLACE "|" ";" labels "${TEST_LABELS}")
string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")
set(properties " WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]")
if(labels)
  string(APPEND properties " LABELS [==[${labels}]==]")
endif()
if(environment)
  string(APPEND properties " ENVIRONMENT [==[${environment}]==]")
endif()
if(TEST_COST)
  string(APPEND properties " COST ${TEST_COST}")
endif()

function(quoted out)
  set(text "")
  foreach(value IN LISTS ARGN)
    string(APPEND text " [==[${value}]==]")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(script "")
set(names "")
foreach(suite IN LISTS suites)
  if(PER_TEST)
    set(entries "")
    foreach(test IN LISTS tests_${suite})
      list(APPEND entries "${suite}.${test}")
    endforeach()
  else()
    set(entries "${suite}")
  endif()
  foreach(name IN LISTS entries)
    if(PER_TEST)
      set(filter "--gtest_filter=${name}")
    else()
      set(filter "--gtest_filter=${name}.*")
    endif()
    quoted(command "${name}" "${TEST_EXECUTABLE}" "${filter}")
    string(APPEND script "add_test(${command})\n")
    list(APPEND names "${name}")
  endforeach()
endforeach()
foreach(name IN LISTS names)
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES${properties})\n")
endforeach()

file(WRITE "${CTEST_FILE}.new" "${script}")
file(RENAME "${CTEST_FILE}.new" "${CTEST_FILE}")
