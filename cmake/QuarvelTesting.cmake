# GoogleTest lookup and test registration shared by every test executable.
#
# quarvel_find_gtest(): makes GTest::gtest, GTest::gtest_main, GTest::gmock and
#   GTest::gmock_main available: Debian's package on Linux, /usr/src/googletest
#   built statically for Windows and, so that it is instrumented like the code
#   under test, for ThreadSanitizer builds (QUARVEL_GTEST_FROM_SOURCE).
# quarvel_add_gtest(<target> [WINE_DESKTOP]): registers a GoogleTest executable
#   with CTest: each test case as its own CTest entry (gtest_discover_tests) on
#   Linux, each test suite through the cross emulator (wine) for Windows builds;
#   every entry has its own time limit and the label <target>. WINE_DESKTOP: the
#   tests show real windows under wine, where every program shares one display
#   and one keyboard focus, so they take the lock quarvel_wine_desktop (which the
#   end-to-end tests of the .exe take too). Other test directories
#   (tests/updater) may use it too.
include_guard(GLOBAL)
include(GoogleTest)

set(QUARVEL_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources (Debian package 'googletest'), built when QUARVEL_GTEST_FROM_SOURCE is ON")
if(WIN32 OR QUARVEL_SANITIZE MATCHES "thread")
  set(quarvel_gtest_from_source_default ON)
else()
  set(quarvel_gtest_from_source_default OFF)
endif()
option(QUARVEL_GTEST_FROM_SOURCE "Build GoogleTest from its sources instead of using the installed one"
       ${quarvel_gtest_from_source_default})

macro(quarvel_find_gtest)
  if(QUARVEL_GTEST_FROM_SOURCE)
    if(NOT TARGET GTest::gtest)
      if(NOT EXISTS "${QUARVEL_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "GoogleTest sources not found in ${QUARVEL_GOOGLETEST_SOURCE_DIR} "
                            "(Debian package 'googletest')")
      endif()
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      add_subdirectory("${QUARVEL_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest"
                       EXCLUDE_FROM_ALL SYSTEM)
      foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
          add_library(GTest::${lib} ALIAS ${lib})
        endif()
      endforeach()
    endif()
  else()
    find_package(GTest REQUIRED)
    if(NOT TARGET GTest::gmock)
      message(FATAL_ERROR "GoogleMock not found (Debian package 'libgmock-dev')")
    endif()
  endif()
endmacro()

function(quarvel_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINE_DESKTOP" "" "")
  set(resource_lock "")
  if(arg_WINE_DESKTOP)
    set(resource_lock quarvel_wine_desktop)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One CTest entry per test suite, listed through the emulator (wine) when ctest runs: each entry
    # has its own time limit, and an emulator start per suite, not per test, keeps the run short. The
    # limit is a whole suite's, one test after another, beside other suites on a loaded machine (the
    # login suite took 193 s of the former 300 in a parallel run).
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT "
set(exe \"$<TARGET_FILE:${target}>\")
set(emulator \"${CMAKE_CROSSCOMPILING_EMULATOR}\")
set(target \"${target}\")
set(timeout 900)
set(resource_lock \"${resource_lock}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/QuarvelGTestSuites.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  else()
    # Each test case is its own CTest entry with its own time limit, listed when ctest runs (not after
    # linking): a test binary that cannot even list its tests (sanitizer report, missing library) shows
    # up as a failed test with its output instead of a broken build.
    # Without NO_PRETTY_*, parameter values are printed into the test names, and for structs those are
    # raw bytes (pointers): names would change from build to build.
    # The TLS test certificates are made once per run (the fixture quarvel_test_certs) instead of in
    # every test process: making RSA keys is the slow part of a TLS test.
    quarvel_add_test_certificates()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                         NO_PRETTY_VALUES NO_PRETTY_TYPES
                         PROPERTIES TIMEOUT 120 LABELS ${target} FIXTURES_REQUIRED quarvel_test_certs
                                    ENVIRONMENT "QUARVEL_TEST_CERTS_FROM=${CMAKE_BINARY_DIR}/test-certs/certs")
  endif()
endfunction()

# quarvel_add_test_certificates(): the test that makes the shared certificates (once per tree).
function(quarvel_add_test_certificates)
  get_property(added GLOBAL PROPERTY quarvel_test_certificates_added)
  if(added)
    return()
  endif()
  set_property(GLOBAL PROPERTY quarvel_test_certificates_added TRUE)
  add_test(NAME quarvel_test_certificates
           COMMAND "${PROJECT_SOURCE_DIR}/scripts/lib/tls-test-servers" certs "${CMAKE_BINARY_DIR}/test-certs")
  set_tests_properties(quarvel_test_certificates PROPERTIES FIXTURES_SETUP quarvel_test_certs TIMEOUT 300)
endfunction()
