# Manual pages made from each program's own --help by help2man, so that they
# cannot drift from it, built with the programs and installed to
# share/man/man1. A cross build runs the program through its emulator.
find_program(ROVIK_HELP2MAN help2man)
if(NOT ROVIK_HELP2MAN)
  message(WARNING "help2man not found: no manual pages are built or installed; install "
    "help2man (scripts/install-deps does)")
endif()

# rovik_add_man_page(<program target> <one-line description>)
function(rovik_add_man_page target description)
  if(NOT ROVIK_HELP2MAN OR NOT TARGET ${target})
    return()
  endif()
  set(page "${PROJECT_BINARY_DIR}/man/${target}.1")
  set(program "$<TARGET_FILE:${target}>")
  if(CMAKE_CROSSCOMPILING)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      message(STATUS "${target}: no manual page, as this cross build has no emulator to run it")
      return()
    endif()
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set(program "${PROJECT_BINARY_DIR}/man/run-${target}")
    file(GENERATE OUTPUT "${program}"
      CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
  endif()
  add_custom_command(OUTPUT "${page}"
    COMMAND ${ROVIK_HELP2MAN} --no-info --no-discard-stderr
      "--version-string=${PROJECT_VERSION}" "--name=${description}" "--output=${page}"
      "${program}"
    DEPENDS ${target}
    COMMENT "Making the manual page of ${target} from its --help"
    VERBATIM)
  add_custom_target(${target}-manual ALL DEPENDS "${page}")
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()
