#!/usr/bin/env bash
# Builds the Debian package from the preset `release` with Debian's hardening flags.
# Usage: packaging/build-deb.sh [BUILD_DIR]   (default build-pkg); prints the .deb's path.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-pkg}

# cpack computes Depends with dpkg-shlibdeps, which needs file(1) to find the binary.
for tool in file:file dpkg-shlibdeps:dpkg-dev dpkg-buildflags:dpkg-dev; do
    command -v "${tool%%:*}" >/dev/null ||
        { echo "${tool%%:*} is missing: apt install ${tool#*:}" >&2; exit 1; }
done

# Debian's standard compiler and linker flags (stack protector, fortify, relro, bindnow).
# CMake reads CXXFLAGS and LDFLAGS only; the preprocessor flags go with the compiler's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

cmake -S "$root" --preset release -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/brindle_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/brindle_*.deb
