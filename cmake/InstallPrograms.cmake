# cmake --install: the programs, the panel's page, the man pages, the service units and their examples, the
# example doors' sources and the reference. Everything here but the door author's files is the "programs"
# component, the package "warden" (cmake/Package.cmake); the kit's libraries and headers, the reference and the
# example doors are the "dev" component, the package "warden-dev".
#
#   bin/                              warden, warden-run, warden-console, warden-panel, nodefile, warden-replay
#   libexec/warden/                   warden-replay's screen program and picture drawing
#   share/warden/panel-web/           the panel's page with xterm.js (the installed panel's default --web)
#   share/man/man1, man7              the man pages (cmake/ManPages.cmake)
#   lib/systemd/system, user          the door's socket and service pair, the panel's system and user services
#   share/warden/                     the sample BBS maker
#   lib/sysusers.d, lib/tmpfiles.d    the service's user and folders
#   share/doc/warden/                 the console protocol, the inetd, systemd and nginx examples
#   share/doc/warden-dev/             the door author's reference and the example doors (the "dev" component)
include(GNUInstallDirs)

# The folders below the prefix are fixed: the programs find each other by these paths from bin/.
set(WARDEN_LIBEXEC_DIR libexec/warden)
set(WARDEN_PANEL_WEB_DIR share/warden/panel-web)
set(WARDEN_DOC_DIR share/doc/warden)
set(WARDEN_SHARE_DIR share/warden)

install(TARGETS warden warden-run warden-console nodefile RUNTIME DESTINATION bin COMPONENT programs)

# warden-replay is a script: installed, it finds its screen program in libexec/warden/ (sysop/replay/warden-replay).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/sysop/replay/warden-replay DESTINATION bin COMPONENT programs)
install(TARGETS warden-replay-screen RUNTIME DESTINATION ${WARDEN_LIBEXEC_DIR} COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/sysop/replay/picture.py DESTINATION ${WARDEN_LIBEXEC_DIR} COMPONENT programs)

# The panel looks for its page beside itself (the build folder), then at this path from its own folder.
if(TARGET warden-panel)
  file(RELATIVE_PATH panel_web_from_bin /prefix/bin /prefix/${WARDEN_PANEL_WEB_DIR})
  target_compile_definitions(warden-panel PRIVATE WARDEN_PANEL_WEB_INSTALLED="${panel_web_from_bin}")
  install(TARGETS warden-panel RUNTIME DESTINATION bin COMPONENT programs)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/warden-panel-web/ DESTINATION ${WARDEN_PANEL_WEB_DIR} COMPONENT programs)
endif()

# The service units name the programs by their installed paths: they are written at install time, when the
# prefix is known (cmake --install --prefix, or the package's /usr), into a folder of that install's own, since
# several installs of one build may run at once.
foreach(unit system/warden-1.socket system/warden-1@.service system/warden-panel.service user/warden-panel.service)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/dist/systemd/${unit}\" text)
    string(REPLACE \"/usr/bin/\" \"\${CMAKE_INSTALL_PREFIX}/bin/\" text \"\${text}\")
    string(MD5 install_id \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/units/\${install_id}/${unit}\" \"\${text}\")
    get_filename_component(folder \"${unit}\" DIRECTORY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/units/\${install_id}/${unit}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/\${folder}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(REMOVE_RECURSE \"${PROJECT_BINARY_DIR}/units/\${install_id}\")
  " COMPONENT programs)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/CONSOLE.md DESTINATION ${WARDEN_DOC_DIR} COMPONENT programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dist/inetd/ DESTINATION ${WARDEN_DOC_DIR}/examples/inetd COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/dist/systemd/port.conf ${PROJECT_SOURCE_DIR}/dist/systemd/serial-port.conf
  DESTINATION ${WARDEN_DOC_DIR}/examples/systemd COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/nginx-warden-panel.conf DESTINATION ${WARDEN_DOC_DIR}/examples/nginx
  COMPONENT programs)
# The sample BBS the README starts from: share/warden/make-sample-bbs nodefile FOLDER.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/make-sample-bbs DESTINATION ${WARDEN_SHARE_DIR} COMPONENT programs)

# The service's user bbs and its folders /srv/bbs, /srv/bbs/console and /run/warden, made by systemd-sysusers and
# systemd-tmpfiles from these entries (at boot, and by the package's postinst; dist/debian/postinst has the way
# without systemd).
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/sysusers.conf DESTINATION lib/sysusers.d RENAME warden.conf
  COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME warden.conf
  COMPONENT programs)

# The door author's files are the kit's, in the -dev package: the reference and the example doors, each folder
# with the build file that builds it against the installed kit.
set(WARDEN_DEV_DOC_DIR share/doc/warden-dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/KIT.md DESTINATION ${WARDEN_DEV_DOC_DIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/example/hello ${PROJECT_SOURCE_DIR}/example/menudoor
  DESTINATION ${WARDEN_DEV_DOC_DIR}/examples COMPONENT dev)
