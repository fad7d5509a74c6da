# Debian's hardening flags, as dpkg-buildflags gives them to a package built with hardening=+all: the stack
# protector, format checks, _FORTIFY_SOURCE, read-only relocations with immediate binding, and position
# independent programs. The programs of the Debian packages are built with them (cmake/Package.cmake), and so is
# every build the tests run, so that what is tested is what is shipped. The sanitizer and fuzz builds go without:
# the sanitizers bring their own checks, and _FORTIFY_SOURCE needs an optimising build.
#
# Only dpkg-buildflags' hardening is taken; the optimisation and debug flags stay the build type's.
include(CheckPIESupported)

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: the programs are built without Debian's hardening flags")
  return()
endif()

function(warden_buildflags kind out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-ffile-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

warden_buildflags(CPPFLAGS cppflags)
warden_buildflags(CXXFLAGS cxxflags)
warden_buildflags(LDFLAGS ldflags)
# _FORTIFY_SOURCE works only with optimisation, which a Debug build has not.
foreach(flag IN LISTS cppflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_compile_options(${cxxflags})
add_link_options(${ldflags})

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
