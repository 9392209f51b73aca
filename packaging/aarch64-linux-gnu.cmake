# Cross-builds for aarch64 Linux with Debian's cross toolchain (crossbuild-essential-arm64)
# and the arm64 libraries installed through multiarch (libyaml-dev:arm64, libicu-dev:arm64,
# libselinux1-dev:arm64): cmake -DCMAKE_TOOLCHAIN_FILE=packaging/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Libraries and headers from the arm64 multiarch directories only, never the build
# machine's own; programs (pkg-config, gzip) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Test programs built during configuration run under qemu where it is present.
find_program(BRINDLE_QEMU_AARCH64 qemu-aarch64-static qemu-aarch64)
if(BRINDLE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRINDLE_QEMU_AARCH64})
endif()
