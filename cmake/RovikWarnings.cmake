option(ROVIK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

# Applies the project's warning set to one target.
function(rovik_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${ROVIK_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
      -Wno-sign-conversion $<$<BOOL:${ROVIK_WARNINGS_AS_ERRORS}>:-Werror>)
  endif()
endfunction()
