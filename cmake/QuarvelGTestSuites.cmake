# Run by ctest (a TEST_INCLUDE_FILE written by quarvel_add_gtest for cross builds): lists the tests of
# one GoogleTest executable through the emulator and registers one CTest entry per test suite, each
# with its own time limit. Starting the emulator per suite instead of per test keeps the run short;
# a hang still costs one suite, not the whole executable.
# Expects: exe, emulator, target, timeout, resource_lock (may be empty).
execute_process(
  COMMAND ${emulator} "${exe}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_error
  RESULT_VARIABLE listing_result
  TIMEOUT 300)
if(NOT listing_result EQUAL 0)
  # Shown as a failed test with the listing's output instead of a silently smaller run.
  add_test(${target}.LISTING_FAILED ${emulator} "${exe}" --gtest_list_tests)
  set_tests_properties(${target}.LISTING_FAILED PROPERTIES TIMEOUT ${timeout} LABELS ${target})
  return()
endif()
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot (a comment may follow for typed suites).
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
foreach(suite IN LISTS suites)
  add_test(${target}.${suite} ${emulator} "${exe}" "--gtest_filter=${suite}.*")
  set_tests_properties(${target}.${suite} PROPERTIES TIMEOUT ${timeout} LABELS ${target})
  if(resource_lock)
    set_tests_properties(${target}.${suite} PROPERTIES RESOURCE_LOCK ${resource_lock})
  endif()
endforeach()
