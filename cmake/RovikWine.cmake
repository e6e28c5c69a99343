# Runs the Windows build's tests under Wine. A CTest fixture opens a session
# before the first test and closes it after the last: a fresh Wine prefix in
# the build tree and `rcm-sim --serve`, built for this machine, linking each
# simulated controller's line into the prefix as a COM port. Every test program
# runs through wine-run, which points it at the session.

# Debian's wine64 package has the loader only in /usr/lib/wine; the wine
# package adds the usual commands to the PATH.
find_program(ROVIK_WINE NAMES wine wine64 PATHS /usr/lib/wine)
find_program(ROVIK_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine)
if(NOT ROVIK_WINE OR NOT ROVIK_WINESERVER)
  message(FATAL_ERROR "The Windows tests run under Wine, which was not found (Debian packages "
    "wine and wine64). Configure with -DBUILD_TESTING=OFF to build without the tests.")
endif()

# The simulator server runs on this machine, so it is built with the host's compiler.
include(ExternalProject)
set(ROVIK_HOST_BUILD "${CMAKE_BINARY_DIR}/host")
set(ROVIK_HOST_RCM_SIM "${ROVIK_HOST_BUILD}/Simulator/rcm-sim")
ExternalProject_Add(HostRcmSim
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${ROVIK_HOST_BUILD}"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    -DROVIK_WARNINGS_AS_ERRORS=${ROVIK_WARNINGS_AS_ERRORS}
  BUILD_COMMAND ${CMAKE_COMMAND} --build "${ROVIK_HOST_BUILD}" --target rcm-sim
  INSTALL_COMMAND ""
  # Its own build decides what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${ROVIK_HOST_RCM_SIM}")

set(ROVIK_WINE_SESSION "${CMAKE_BINARY_DIR}/wine-session")
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/wine-run;${ROVIK_WINE_SESSION};${ROVIK_WINE};${ROVIK_WINESERVER}")

add_test(NAME WineSession.Open
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/wine-session" open "${ROVIK_WINE_SESSION}"
    "${ROVIK_WINE}" "${ROVIK_WINESERVER}" "${ROVIK_HOST_RCM_SIM}")
set_tests_properties(WineSession.Open PROPERTIES FIXTURES_SETUP WineSession TIMEOUT 180)
add_test(NAME WineSession.Close
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/wine-session" close "${ROVIK_WINE_SESSION}"
    "${ROVIK_WINE}" "${ROVIK_WINESERVER}")
set_tests_properties(WineSession.Close PROPERTIES FIXTURES_CLEANUP WineSession)

# Listing a program's tests starts Wine too: when ctest starts, not at build
# time, and with time for Wine to make a prefix if there is none yet.
set(ROVIK_TEST_DISCOVERY_ARGUMENTS
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 120
  PROPERTIES FIXTURES_REQUIRED WineSession)
