# GoogleTest: the installed package where there is one, else Debian's sources.
# A cross build always takes the sources: the installed package is built for
# the build machine, not for the target.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  set(ROVIK_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${ROVIK_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  foreach(library gtest gtest_main gmock)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
include(GoogleTest)

# Extra arguments of gtest_discover_tests for every test program: a build that
# runs its tests under Wine sets them (see RovikWine.cmake).
set(ROVIK_TEST_DISCOVERY_ARGUMENTS "")

# How the tests are named: a test program is `<What>Test`, after what it tests,
# the same on every platform that has it; in CTest each of its tests is
# `<What>.<Suite>.<Case>`, so that `ctest -R '^Rovikd\.'` runs one program. A
# test that is not a GoogleTest program is `<What>.<Case>` (`Python.pytest`).
#
# One test program with the project's warnings, linked to gtest_main and the
# tests' own wire packets (testsupport/), its tests listed for CTest under that
# name with the arguments the platform's test runs need:
#   rovik_add_gtest(<target> <source>... [LIBRARIES <library>...]
#                   [DISCOVERY <gtest_discover_tests option>...])
function(rovik_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 test "" "" "LIBRARIES;DISCOVERY")
  if(NOT target MATCHES "^[A-Z][A-Za-z0-9]*Test$")
    message(FATAL_ERROR "rovik_add_gtest: ${target} is not named <What>Test")
  endif()
  string(REGEX REPLACE "Test$" "" what "${target}")
  add_executable(${target} ${test_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${test_LIBRARIES} RovikTestWire GTest::gtest_main)
  rovik_set_warnings(${target})
  gtest_discover_tests(${target} TEST_PREFIX "${what}." ${test_DISCOVERY}
    ${ROVIK_TEST_DISCOVERY_ARGUMENTS})
endfunction()
