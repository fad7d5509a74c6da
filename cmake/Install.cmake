# cmake --install: both libraries with their headers (under include/warden, included as "platform/...",
# "door/..." as in this tree), a CMake package (find_package(WardenKit) gives Warden::kit and Warden::pc) and a
# pkg-config file (wardenkit.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(WARDEN_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/warden)
set(WARDEN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/WardenKit)

# All of it is the "dev" component: the -dev package of the Debian packages (cmake/Package.cmake).
install(TARGETS wardenpc wardenkit EXPORT WardenKitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  FILE_SET HEADERS DESTINATION ${WARDEN_INCLUDE_DIR} COMPONENT dev)
install(EXPORT WardenKitTargets NAMESPACE Warden:: DESTINATION ${WARDEN_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/WardenKitConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/WardenKitConfig.cmake INSTALL_DESTINATION ${WARDEN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/WardenKitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/WardenKitConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/WardenKitConfigVersion.cmake
  DESTINATION ${WARDEN_CMAKE_DIR} COMPONENT dev)

# The prefix as seen from the installed .pc file, so that an install with --prefix finds itself.
file(RELATIVE_PATH WARDEN_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wardenkit.pc.in ${CMAKE_CURRENT_BINARY_DIR}/wardenkit.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wardenkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
