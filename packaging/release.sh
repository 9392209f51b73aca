#!/usr/bin/env bash
# Writes the release files into dist/ (or OUT_DIR):
#   brindle-VERSION-x86_64-linux.tar.gz  the self-contained binary, manual page, completions,
#                                        units, tmpfiles rule, example document, LICENSE, README
#   brindle_VERSION-1_amd64.deb          dynamically linked, as Debian's policy wants
#   brindle-VERSION-1.x86_64.rpm         the self-contained binary
#   SHA256SUMS
# The tarball is reproducible: its times are the commit's (SOURCE_DATE_EPOCH), names are
# sorted, owners are root and gzip stores no name or time, so two runs from one commit
# give the same bytes. Nothing is installed or published.
# Usage: packaging/release.sh [OUT_DIR]   (build directories: build-static, build-pkg)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/dist}")
static_build=${BRINDLE_STATIC_BUILD:-$root/build-static}
deb_build=${BRINDLE_DEB_BUILD:-$root/build-pkg}
version=$(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# The files' date: the commit's, also in a source export (packaging/source-date-epoch.sh).
SOURCE_DATE_EPOCH=$(bash "$root/packaging/source-date-epoch.sh")
export SOURCE_DATE_EPOCH

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"
rm -f "$out"/brindle-*.tar.gz "$out"/brindle_*.deb "$out"/brindle-*.rpm "$out"/SHA256SUMS

echo "== RPM (builds the self-contained binary)"
rpm=$(bash "$root/packaging/build-rpm.sh" "$static_build" "$scratch/rpm")
cp "$rpm" "$out/"

echo "== Debian package"
deb=$(bash "$root/packaging/build-deb.sh" "$deb_build")
cp "$deb" "$out/"

echo "== tarball"
# The install rules of the packages, laid out for a host where /usr may be read-only (an
# image-based host): the binary goes to /usr/local/bin, so the service names it there.
name=brindle-$version-x86_64-linux
stage=$scratch/stage
DESTDIR=$stage/install cmake --install "$static_build" --prefix /usr --strip --component brindle >/dev/null
tree=$stage/$name
inst=$stage/install/usr
mkdir -p "$tree"/{man,completion,systemd,examples}
install -m 0755 "$inst/bin/brindle" "$tree/brindle"
gzip -dc "$inst/share/man/man1/brindle.1.gz" > "$tree/man/brindle.1"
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
find "$tree" -type f ! -name brindle -exec chmod 0644 {} +
tarball=$out/$name.tar.gz
tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime -cf - "$name" | gzip -9n > "$tarball"

(cd "$out" && sha256sum -- "$name.tar.gz" "$(basename "$deb")" "$(basename "$rpm")" > SHA256SUMS)
echo "== $out"
cat "$out/SHA256SUMS"
