# A 64-bit Raspberry Pi (3, 4, 5, Zero 2) under 64-bit Raspberry Pi OS or Debian: arm64, tested under
# qemu-aarch64-static. cmake --preset arm64.
set(WARDEN_CROSS_TRIPLET aarch64-linux-gnu)
set(WARDEN_CROSS_PROCESSOR aarch64)
set(WARDEN_CROSS_EMULATOR qemu-aarch64-static)
set(WARDEN_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
