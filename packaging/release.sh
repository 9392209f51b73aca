#!/usr/bin/env bash
# Writes the release files into dist/ (or OUT_DIR), for x86_64 and aarch64:
#   brindle-VERSION-ARCH-linux.tar.gz  the self-contained binary, manual page, completions,
#                                      units, tmpfiles rule, example document, LICENSE, README
#   brindle-VERSION-1.ARCH.rpm         the self-contained binary
#   brindle-VERSION-ARCH.raw           a systemd system extension image (Fedora CoreOS)
#   brindle_VERSION-1_amd64.deb        dynamically linked, as Debian's policy wants (with x86_64)
#   SHA256SUMS
# aarch64 is cross-built with Debian's cross toolchain (scripts/setup.sh test installs it).
# The files are reproducible: their times are the commit's (SOURCE_DATE_EPOCH, from the
# clone or from a git archive export), names are sorted, owners are root and gzip stores no
# name or time, so two runs from one commit give the same bytes. Nothing is installed or
# published.
# Usage: packaging/release.sh [OUT_DIR]   (build directories: build-static,
# build-arm64-static, build-pkg; BRINDLE_ARCHES="x86_64" leaves aarch64 out)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
read -r -a arches <<<"${BRINDLE_ARCHES:-x86_64 aarch64}"
deb_build=${BRINDLE_DEB_BUILD:-$root/build-pkg}
static_build() {
    case $1 in
        x86_64) echo "${BRINDLE_STATIC_BUILD:-$root/build-static}" ;;
        aarch64) echo "${BRINDLE_AARCH64_BUILD:-$root/build-arm64-static}" ;;
        *) echo "unknown architecture $1 (x86_64 or aarch64)" >&2; exit 2 ;;
    esac
}
for arch in "${arches[@]}"; do static_build "$arch" >/dev/null; done
version=$(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# The files' date: the commit's, also in a source export (packaging/source-date-epoch.sh).
SOURCE_DATE_EPOCH=$(bash "$root/packaging/source-date-epoch.sh")
export SOURCE_DATE_EPOCH

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"
rm -f "$out"/brindle-*.tar.gz "$out"/brindle_*.deb "$out"/brindle-*.rpm "$out"/brindle-*.raw "$out"/SHA256SUMS

# tarball ARCH BUILD: the install rules of the packages, laid out for a host where /usr may
# be read-only (an image-based host): the binary goes to /usr/local/bin, so the service
# names it there.
tarball() {
    local arch=$1 build=$2
    local name=brindle-$version-$arch-linux
    local stage=$scratch/stage-$arch
    DESTDIR=$stage/install cmake --install "$build" --prefix /usr --strip --component brindle >/dev/null
    local tree=$stage/$name inst=$stage/install/usr
    mkdir -p "$tree"/{man,completion,systemd,examples}
    install -m 0755 "$inst/bin/brindle" "$tree/brindle"
    install -m 0755 "$inst/bin/brindle-plan" "$tree/brindle-plan"
    gzip -dc "$inst/share/man/man1/brindle.1.gz" > "$tree/man/brindle.1"
    gzip -dc "$inst/share/man/man1/brindle-plan.1.gz" > "$tree/man/brindle-plan.1"
    cp "$inst/share/bash-completion/completions/brindle" "$tree/completion/brindle.bash"
    cp "$inst/share/zsh/vendor-completions/_brindle" "$tree/completion/_brindle"
    cp "$inst/share/fish/vendor_completions.d/brindle.fish" "$tree/completion/brindle.fish"
    sed 's#^ExecStart=/usr/bin/brindle #ExecStart=/usr/local/bin/brindle #' \
        "$inst/lib/systemd/system/brindle-backup.service" > "$tree/systemd/brindle-backup.service"
    grep -q '^ExecStart=/usr/local/bin/brindle ' "$tree/systemd/brindle-backup.service" \
        || { echo "the service's ExecStart was not moved to /usr/local/bin" >&2; exit 1; }
    cp "$inst/lib/systemd/system/brindle-backup.timer" "$tree/systemd/"
    cp "$inst/lib/tmpfiles.d/brindle.conf" "$tree/systemd/brindle.conf"
    cp "$inst/share/doc/brindle/examples/site.yaml" "$tree/examples/"
    cp "$root/LICENSE" "$root/README.md" "$tree/"
    find "$tree" -type d -exec chmod 0755 {} +
    find "$tree" -type f ! -name brindle ! -name brindle-plan -exec chmod 0644 {} +
    tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime -cf - "$name" | gzip -9n > "$out/$name.tar.gz"
}

for arch in "${arches[@]}"; do
    build=$(static_build "$arch")
    echo "== $arch: RPM (builds the self-contained binary)"
    rpm=$(bash "$root/packaging/build-rpm.sh" "$build" "$scratch/rpm-$arch" "$arch")
    cp "$rpm" "$out/"
    echo "== $arch: system extension image"
    bash "$root/packaging/build-sysext.sh" "$build" "$out" "$arch" >/dev/null
    echo "== $arch: tarball"
    tarball "$arch" "$build"
done

# The .deb is built natively, for this machine's architecture, with the x86_64 files.
if [[ " ${arches[*]} " == *" x86_64 "* ]]; then
    echo "== Debian package"
    deb=$(bash "$root/packaging/build-deb.sh" "$deb_build")
    cp "$deb" "$out/"
fi

(cd "$out" && LC_ALL=C find . -maxdepth 1 -type f -name 'brindle*' -printf '%f\n' | LC_ALL=C sort |
    xargs -d '\n' sha256sum -- > SHA256SUMS)
echo "== $out"
cat "$out/SHA256SUMS"
