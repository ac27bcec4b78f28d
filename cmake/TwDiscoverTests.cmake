# What every test of the suite has (docs/development.md, "The test suite"):
#  - TIMEOUT: the suite's own, which scripts/test gives ctest as --timeout too. A test waits
#    for conditions, each bounded for a machine ten times slower than a quiet one; the time-out
#    only ends a test that hangs, so a busy machine makes a test slow, never a failure.
#  - SKIP_RETURN_CODE 77: the one way a test says that it could not run here (a script through
#    tests/support/skip.sh, a GoogleTest case through GTEST_SKIP and tests/support/TestMain.cpp).
#    Nothing a test prints makes it a skip.
set(TW_TEST_TIMEOUT 600)
set(TW_TEST_PROPERTIES TIMEOUT ${TW_TEST_TIMEOUT} SKIP_RETURN_CODE 77)

# The cases of a GoogleTest program linked with tw_test_main as tests with the suite's
# properties and those given, one process per case, named as gtest_discover_tests names them:
#   tw_discover_tests(TARGET [TEST_PREFIX PREFIX] [TEST_FILTER GTEST_FILTER] [PROPERTIES NAME VALUE...])
# The cases are listed when ctest reads the tests (again once the program is newer than the
# list), with the program's CROSSCOMPILING_EMULATOR before it as when they run. CMake's own
# discovery is not used: it gives every case a SKIP_REGULAR_EXPRESSION of GoogleTest's
# "[  SKIPPED ]" line, which no later property takes away, and which makes a failing case
# that prints those words (a child GoogleTest process sharing its output) a skip. A value
# given as a list (LABELS "e2e;netns", ENVIRONMENT "A=1;B=2") stays one value.
function(tw_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TEST_PREFIX;TEST_FILTER" "PROPERTIES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tw_discover_tests(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  # Quoted: an unquoted expansion would split the list values.
  set(pairs "${TW_TEST_PROPERTIES}")
  if(DEFINED ARG_PROPERTIES)
    string(APPEND pairs ";${ARG_PROPERTIES}")
  endif()
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "tw_discover_tests(${target}): PROPERTIES ${ARG_PROPERTIES} are not names and values")
  endif()
  # The properties as arguments of set_tests_properties, each value bracketed whole.
  set(properties "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR next "${i} + 1")
    list(GET pairs ${i} name)
    list(GET pairs ${next} value)
    string(APPEND properties " ${name} [==[${value}]==]")
  endforeach()
  get_property(executor TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"set(tw_target [===[${target}]===])
set(tw_executable [===[$<TARGET_FILE:${target}>]===])
set(tw_executor [===[${executor}]===])
set(tw_working_dir [===[${CMAKE_CURRENT_BINARY_DIR}]===])
set(tw_prefix [===[${ARG_TEST_PREFIX}]===])
set(tw_filter [===[${ARG_TEST_FILTER}]===])
set(tw_properties [===[${properties}]===])
set(tw_tests_file [===[${base}_tests.cmake]===])
set(tw_include_file [===[${base}_include.cmake]===])
include([===[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TwDiscoverTestsRun.cmake]===])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
