# Installs the static library with its public headers and a CMake package config: after
# `cmake --install <build> --prefix <prefix>`, an outside project writes
#   find_package(zorva-qt-sdk REQUIRED)
#   target_link_libraries(app PRIVATE zorva::zorva-qt-sdk)
# and gets the headers and every library the SDK links (Qt 5, Debian's WebRTC archive, libuv,
# OpenSSL, PulseAudio, libvpx, libopus, X11) with that one target.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The top file puts this folder on the library's installed include path.
set(zorva_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/zorva-qt-sdk)

# The public headers: the top of mivo-qt-sdk/ (facade, track handle, value types) and the
# recording's configuration in core/. They include Qt's headers only; the rest of the tree stays
# inside the SDK.
file(GLOB zorva_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/mivo-qt-sdk/*.h)
install(FILES ${zorva_public_headers} DESTINATION ${zorva_include_dir})
install(DIRECTORY mivo-qt-sdk/core/ DESTINATION ${zorva_include_dir}/core
  FILES_MATCHING PATTERN "q_room_record_config.h")

# The archives of the layers below the Qt layer go along: the SDK needs them when an application
# links, through zorva::zorva-qt-sdk.
install(TARGETS zorva-qt-sdk zorva-session zorva-signalling zorva-platform media-client media-client-logger
  EXPORT zorva-qt-sdk-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT zorva-qt-sdk-targets NAMESPACE zorva:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorva-qt-sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zorva-qt-sdk-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorva-qt-sdk)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zorva-qt-sdk-config-version.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorva-qt-sdk)
