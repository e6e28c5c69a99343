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

# Builds an Octave plug-in with mkoctfile, with our compiler and the options
# (warnings, any sanitizer's flags) of the target whose library it links:
#   rovik_add_octave_mex(OUTPUT <file.mex> SOURCE <source> OPTIONS_OF <target>
#     [INCLUDES <dir>...] [LINK <library or flag>...] [DEPENDS <file or target>...])
function(rovik_add_octave_mex)
  cmake_parse_arguments(PARSE_ARGV 0 mex "" "OUTPUT;SOURCE;OPTIONS_OF" "INCLUDES;LINK;DEPENDS")
  get_target_property(options ${mex_OPTIONS_OF} COMPILE_OPTIONS)
  set(includes)
  foreach(directory ${mex_INCLUDES})
    list(APPEND includes -I${directory})
  endforeach()
  get_filename_component(outputDir ${mex_OUTPUT} DIRECTORY)
  get_filename_component(outputName ${mex_OUTPUT} NAME)
  add_custom_command(OUTPUT ${mex_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outputDir}
    COMMAND ${CMAKE_COMMAND} -E env CXX=${CMAKE_CXX_COMPILER}
      ${MKOCTFILE_EXECUTABLE} --mex -std=c++17 ${options} ${includes}
      -o ${mex_OUTPUT} ${mex_SOURCE} ${mex_LINK}
    DEPENDS ${mex_SOURCE} ${mex_DEPENDS} ${mex_OPTIONS_OF}
    COMMENT "Building ${outputName} for Octave"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
