# Sanitizer builds. The presets name the sanitizer in ROVIK_SANITIZER; the flags
# follow from it, and the parts that must know (the Octave plug-in, the installed
# package's test) ask the option, never the compiler flags.
set(ROVIK_SANITIZER "" CACHE STRING
  "Sanitizer the whole build runs under: address (with UndefinedBehaviorSanitizer), thread, or none")
set_property(CACHE ROVIK_SANITIZER PROPERTY STRINGS "" address thread)

# The sanitizer's compiler and linker flags, for what is built outside CMake's targets too.
if(ROVIK_SANITIZER STREQUAL "address")
  set(ROVIK_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(ROVIK_SANITIZER STREQUAL "thread")
  set(ROVIK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(ROVIK_SANITIZER STREQUAL "")
  set(ROVIK_SANITIZER_FLAGS)
else()
  message(FATAL_ERROR "ROVIK_SANITIZER is \"${ROVIK_SANITIZER}\"; it takes address, thread "
    "or nothing (the asan, tsan and fuzz presets set it).")
endif()
add_compile_options(${ROVIK_SANITIZER_FLAGS})
add_link_options(${ROVIK_SANITIZER_FLAGS})
