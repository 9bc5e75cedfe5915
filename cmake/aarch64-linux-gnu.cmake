# Cross-compiling for the router (64-bit ARM Linux) with Debian's cross compiler and the arm64
# libraries of the multiarch tree (dpkg --add-architecture arm64). Used by scripts/release.sh,
# for our own sources and for the libraries that it builds.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: libraries in /usr/lib/aarch64-linux-gnu, never the build machine's own.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Configure checks that must run a test program run it under user-mode emulation.
find_program(PELMORA_QEMU_AARCH64 qemu-aarch64-static)
if(PELMORA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELMORA_QEMU_AARCH64})
endif()

# pkg-config reads the arm64 descriptions only (the release script puts its own first).
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()
