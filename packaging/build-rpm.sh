#!/usr/bin/env bash
# Builds the RPM with rpmbuild (Debian package rpm) from the self-contained build: the
# static binary is built first when it is not there yet, by the preset `static` (for
# aarch64 `static-aarch64`, with Debian's cross toolchain), so it is the release binary.
# Usage: packaging/build-rpm.sh [STATIC_BUILD_DIR [OUT_DIR [ARCH]]]   (defaults build-static,
# the build directory, x86_64; ARCH x86_64 or aarch64); prints the .rpm's path.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-static}")
out=$(realpath -m "${2:-$build}")
arch=${3:-x86_64}
command -v rpmbuild >/dev/null || { echo "rpmbuild is missing: apt install rpm" >&2; exit 1; }
preset=static rpm_tools=()
case $arch in
    x86_64) ;;
    aarch64)
        command -v aarch64-linux-gnu-g++ >/dev/null || { echo "aarch64-linux-gnu-g++ is missing:" \
            "apt install crossbuild-essential-arm64 (and libyaml-dev:arm64 libicu-dev:arm64" \
            "libselinux1-dev:arm64 after dpkg --add-architecture arm64)" >&2; exit 1; }
        preset=static-aarch64
        # rpmbuild's own strip passes need tools that read aarch64 files.
        rpm_tools=(--define "__strip aarch64-linux-gnu-strip" --define "__objdump aarch64-linux-gnu-objdump") ;;
    *) echo "unknown architecture $arch (x86_64 or aarch64)" >&2; exit 2 ;;
esac

cmake -S "$root" --preset "$preset" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --target brindle brindle-plan brindle_packaging_files -j"$(nproc)" >/dev/null
version=$(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

top=$(mktemp -d "${TMPDIR:-/tmp}/brindle-rpmbuild.XXXXXX")
trap 'rm -rf "$top"' EXIT
mkdir -p "$out"
# The package's times come from the commit, as the release tarball's do.
SOURCE_DATE_EPOCH=$(bash "$root/packaging/source-date-epoch.sh")
export SOURCE_DATE_EPOCH
rpmbuild -bb --quiet \
    --define "_topdir $top" \
    --define "_rpmdir $top/out" \
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
    --define "brindle_version $version" \
    --define "brindle_build $build" \
    --define "brindle_source $root" \
    --target "$arch" "${rpm_tools[@]}" \
    --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" \
    "$root/packaging/rpm/brindle.spec" >"$top/log" 2>&1 || { cat "$top/log" >&2; exit 1; }
rm -f "$out"/brindle-*.rpm
mv "$top"/out/brindle-*.rpm "$out/"
ls "$out"/brindle-*.rpm
