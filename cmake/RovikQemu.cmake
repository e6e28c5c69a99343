# Tests of an arm64 cross build under qemu-user: a library preloaded into
# each test program for what qemu-user 7.2 lacks (testsupport/qemu), and the
# emulator that preloads it. Included before any test program is made, so
# that CTest and the tests' discovery run them so.
set(ROVIK_QEMU_SHIM_DIR "${PROJECT_BINARY_DIR}/qemu-shim")
set(ROVIK_QEMU_SHIM "${ROVIK_QEMU_SHIM_DIR}/libRovikQemuShim.so")
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 ROVIK_QEMU)
add_library(RovikQemuShim SHARED "${PROJECT_SOURCE_DIR}/testsupport/qemu/QemuUserShim.c")
target_compile_definitions(RovikQemuShim PRIVATE ROVIK_QEMU="${ROVIK_QEMU}"
  ROVIK_QEMU_SHIM="${ROVIK_QEMU_SHIM}")
target_link_libraries(RovikQemuShim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(RovikQemuShim PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ROVIK_QEMU_SHIM_DIR}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${ROVIK_QEMU};-E;LD_PRELOAD=${ROVIK_QEMU_SHIM}")
