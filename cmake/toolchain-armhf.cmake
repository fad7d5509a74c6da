# A Raspberry Pi (2 and later) under 32-bit Raspberry Pi OS or Debian's armhf: 32-bit ARMv7 with hardware floating
# point, tested under qemu-arm-static. cmake --preset armhf.
set(WARDEN_CROSS_TRIPLET arm-linux-gnueabihf)
set(WARDEN_CROSS_PROCESSOR armv7l)
set(WARDEN_CROSS_EMULATOR qemu-arm-static)
set(WARDEN_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
# GCC notes on every std::vector and std::map iterator passed by value that their parameter passing changed in
# GCC 7.1: a fact about linking with code built by GCC 6 or older, which nothing here or on Debian 12 is.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
