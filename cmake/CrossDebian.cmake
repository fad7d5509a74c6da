# Cross-building with Debian's cross toolchain and the target's libraries installed through multiarch
# (tools/install-cross-packages): no sysroot, the target's libraries and CMake packages under /usr/lib/<triplet>/,
# the headers shared in /usr/include. The toolchain files of cmake/ set WARDEN_CROSS_TRIPLET,
# WARDEN_CROSS_PROCESSOR and WARDEN_CROSS_EMULATOR, then include this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${WARDEN_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${WARDEN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WARDEN_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${WARDEN_CROSS_TRIPLET})

# The tests and the test discovery run the target's programs under qemu-user. Without -L: the target's loader and
# libraries are where multiarch put them, which is where the emulator looks, and -L would send every absolute path
# the door opens (its BBS folder, its console socket) into that folder as well.
find_program(WARDEN_CROSS_EMULATOR_PROGRAM ${WARDEN_CROSS_EMULATOR})
if(WARDEN_CROSS_EMULATOR_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WARDEN_CROSS_EMULATOR_PROGRAM})
endif()

# The build machine's programs (python3, npm, gzip, scdoc); the target's libraries, headers and packages.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the target's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${WARDEN_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
