# What a plug-in built for Octave with mkoctfile needs to know about this build.
#
# Octave itself is not instrumented. Under AddressSanitizer a plug-in gets the
# sanitizer's flags (with its target's compile options) and Octave the runtime
# preloaded; other sanitizers' runtimes cannot be loaded that way, so those
# builds leave Octave out. Sets:
#   ROVIK_OCTAVE_USABLE   whether plug-ins for Octave can be built and run here
#   ROVIK_OCTAVE_PRELOAD  the library Octave must preload to run them, or ""
#   MKOCTFILE_EXECUTABLE, OCTAVE_CLI_EXECUTABLE (cache)
set(ROVIK_OCTAVE_PRELOAD "")
set(ROVIK_OCTAVE_USABLE TRUE)
if(ROVIK_SANITIZER STREQUAL "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE ROVIK_OCTAVE_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ROVIK_OCTAVE_PRELOAD}" OR NOT EXISTS "${ROVIK_OCTAVE_PRELOAD}")
    set(ROVIK_OCTAVE_PRELOAD "")
    set(ROVIK_OCTAVE_USABLE FALSE)
  endif()
elseif(ROVIK_SANITIZER)
  set(ROVIK_OCTAVE_USABLE FALSE)
endif()
if(NOT ROVIK_OCTAVE_USABLE)
  message(STATUS "Octave plug-ins and their tests left out of this sanitizer build")
endif()
# The host's mkoctfile builds for the host only.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(MKOCTFILE_EXECUTABLE mkoctfile)
  find_program(OCTAVE_CLI_EXECUTABLE octave-cli)
endif()
