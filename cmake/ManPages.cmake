# The man pages, one scdoc source each in man/: assembled with the lists that come from the system's tables (the
# line kinds, the drop-file formats, the node records' fields, the exit codes; see man/ManLists.cpp), built into
# <build>/man/ (gzip'd, as Debian installs them) and installed under share/man. Without scdoc they are left out,
# with one message.
set(WARDEN_MAN_PAGES warden.1 warden-run.1 warden-console.1 warden-panel.1 nodefile.1 warden-replay.1 warden-pc.7)
find_program(SCDOC_PROGRAM scdoc)
find_program(GZIP_PROGRAM gzip)
if(NOT SCDOC_PROGRAM OR NOT GZIP_PROGRAM)
  message(STATUS "The man pages are left out: they are made with scdoc (apt-get install scdoc).")
  return()
endif()

# The lists' generator runs at build time only; it is not installed.
add_executable(warden-man-lists ${PROJECT_SOURCE_DIR}/man/ManLists.cpp)
target_link_libraries(warden-man-lists PRIVATE wardenkit)

set(man_outputs "")
foreach(page ${WARDEN_MAN_PAGES})
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.scd)
  set(assembled ${PROJECT_BINARY_DIR}/man/${page}.scd)
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  # gzip -n: no name or time in the header, so that the same page makes the same bytes.
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND warden-man-lists ${source} ${assembled}
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SCDOC_PROGRAM} ${assembled} ${PROJECT_BINARY_DIR}/man/${page}
    COMMAND ${GZIP_PROGRAM} -9nf ${PROJECT_BINARY_DIR}/man/${page}
    DEPENDS ${source} warden-man-lists
    COMMENT "The man page ${page}"
    VERBATIM)
  list(APPEND man_outputs ${output})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT programs)
endforeach()
add_custom_target(warden-man ALL DEPENDS ${man_outputs})
