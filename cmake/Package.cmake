# Installs the static library with its headers and a CMake package config (find_package(zorva-qt-sdk)).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zorva-qt-sdk media-client media-client-logger EXPORT zorva-qt-sdk-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY mivo-qt-sdk/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zorva-qt-sdk
  FILES_MATCHING PATTERN "*.h")
install(EXPORT zorva-qt-sdk-targets NAMESPACE zorva:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorva-qt-sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zorva-qt-sdk-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorva-qt-sdk)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorva-qt-sdk)
