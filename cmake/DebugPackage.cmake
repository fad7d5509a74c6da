# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS): the -dbgsym package that CPack's DEB
# generator made is completed as Debian's own are. CPack lists its files in md5sums by their path in the build
# folder, and gives it no /usr/share/doc; here the sums are taken again over the package's own paths, the .debug
# files lose their execute bits, and the doc folder is a link to the parent package's, as dh_strip makes it.
find_program(DPKG_DEB dpkg-deb REQUIRED)
set(folders "")
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(folder "${package_file}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB ddebs "${folder}/*-dbgsym_*.ddeb")
  foreach(ddeb IN LISTS ddebs)
    set(tree "${folder}/_dbgsym-tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${DPKG_DEB} -R "${ddeb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${DPKG_DEB} -f "${ddeb}" Package OUTPUT_VARIABLE package
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX REPLACE "-dbgsym$" "" parent "${package}")
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${parent}" "${tree}/usr/share/doc/${package}" SYMBOLIC)
    execute_process(COMMAND sh -c "cd \"$0\" && find usr -type f -name '*.debug' -exec chmod 0644 {} + &&
                                   find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums" "${tree}"
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${ddeb}" OUTPUT_QUIET
      COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
  endforeach()
endforeach()
