# Installs RovikDrive so that users write find_package(RovikDrive) and link
# RovikDrive::RovikDrive, or ask pkg-config for rovikdrive.
include(CMakePackageConfigHelpers)

set(ROVIKDRIVE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/RovikDrive")
set(ROVIKDRIVE_LICENSE "Apache-2.0")  # SPDX identifier of LICENSE

install(TARGETS RovikDrive EXPORT RovikDriveTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  "${PROJECT_SOURCE_DIR}/Serial/include/RovikDrive/Export.h"
  "${PROJECT_SOURCE_DIR}/Serial/include/RovikDrive/Motion.h"
  "${PROJECT_SOURCE_DIR}/Serial/include/RovikDrive/Ports.h"
  "${PROJECT_SOURCE_DIR}/Serial/include/RovikDrive/RCMotion.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/RovikDrive")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(EXPORT RovikDriveTargets
  NAMESPACE RovikDrive::
  DESTINATION "${ROVIKDRIVE_CMAKE_DIR}")

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/RovikDriveConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/RovikDriveConfig.cmake"
  INSTALL_DESTINATION "${ROVIKDRIVE_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/RovikDriveConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/RovikDriveConfig.cmake"
  "${PROJECT_BINARY_DIR}/RovikDriveConfigVersion.cmake"
  DESTINATION "${ROVIKDRIVE_CMAKE_DIR}")

# Relative to the .pc file itself, so the package works wherever it is installed.
file(RELATIVE_PATH ROVIKDRIVE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file("${PROJECT_SOURCE_DIR}/cmake/rovikdrive.pc.in"
  "${PROJECT_BINARY_DIR}/rovikdrive.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/rovikdrive.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
