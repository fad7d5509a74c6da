# The Debian packages, made with CPack's DEB generator:
#
#   cmake --preset default && cmake --build --preset default --target deb
#
# builds what the packages hold (not the tests and benchmarks) and makes the .deb files in build/default/packages/.
#
# warden      the programs, the panel's page, the man pages, the service units and their examples, the service's
#             user and folders (sysusers.d, tmpfiles.d, and the postinst and postrm in dist/debian/)
# warden-dev  the kit's libraries, headers, CMake package and pkg-config file, the reference and the example doors
# The programs' library dependencies are found by dpkg-shlibdeps. The programs are built with Debian's hardening
# flags (cmake/Hardening.cmake). What lintian still warns of is explained in each package's lintian overrides
# (dist/debian/lintian-overrides.*).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME warden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Warden developers")
set(CPACK_PACKAGE_CONTACT "Warden developers <warden@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed with DESTDIR and the prefix /usr, so that what the install writes at install time (the service units'
# paths) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The programs' debug information goes into warden-dbgsym (a .ddeb, /usr/lib/debug/.build-id/), and the
# programs are stripped with a link to it, as Debian's own packages are: CPack's DEB generator does both for the
# files it finds unstripped, so they are not stripped before it (CPACK_STRIP_FILES).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebugPackage.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Warden developers <warden@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/warden")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# A cross build's packages are the target's (warden_1.0-1_arm64.deb): its architecture in the name and the control
# file, and dpkg-shlibdeps reads the target's libraries, run by cpack with DEB_HOST_ARCH from the project's config.
if(WARDEN_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${WARDEN_DEBIAN_ARCHITECTURE})
  file(WRITE ${PROJECT_BINARY_DIR}/CPackTarget.cmake "set(ENV{DEB_HOST_ARCH} ${WARDEN_DEBIAN_ARCHITECTURE})\n")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackTarget.cmake)
endif()

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME warden)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION comm)
# warden-replay is a Python script; its pictures need Pillow and the DejaVu font.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "python3-pil, fonts-dejavu-core")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/debian/postinst
  ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "BBS door kit's holding screen door and sysop's tools
The Warden Holding Terminal, a BBS door that shows a caller a framed ANSI logo
until the sysop comes, on a small virtual PC whose UART is bridged to telnet,
a pty, a socket or a real serial port; the drop-file launcher warden-run, the
node-file tool, the sysop's console and browser panel, the replay tool, their
man pages and systemd units, and the BBS's user bbs with its folders.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME warden-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libncurses-dev, libtelnet-dev, pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Warden BBS door kit: static libraries and headers
The Warden door kit for writing BBS doors in C++20 as DOS doors are written,
against a small virtual PC: the static libraries, their headers, the CMake
package WardenKit and the pkg-config file wardenkit; the door author's
reference KIT.md and the example doors hello and menudoor with their build
files.")

# Each package's copyright and changelog, as Debian policy has them in /usr/share/doc/<package>/.
foreach(component programs dev)
  set(package warden)
  if(component STREQUAL "dev")
    set(package warden-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/lintian-overrides.${package} DESTINATION share/lintian/overrides
    RENAME ${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright DESTINATION share/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION share/doc/${package}
    RENAME changelog.Debian.gz COMPONENT ${component})
endforeach()
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${PROJECT_SOURCE_DIR}/dist/debian/changelog
          ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/debian/changelog
  VERBATIM)
add_custom_target(warden-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)

include(CPack)

# cpack installs the build as it is: the programs the packages hold are built by the deb target, not everything.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "The Debian packages warden and warden-dev, in ${CPACK_PACKAGE_DIRECTORY}"
  VERBATIM)
add_dependencies(deb wardenpc wardenkit warden warden-run warden-console nodefile warden-replay-screen warden-man
  warden-changelog)
if(TARGET warden-panel)
  add_dependencies(deb warden-panel)
endif()
