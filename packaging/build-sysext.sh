#!/usr/bin/env bash
# Builds the systemd system extension image brindle-VERSION-ARCH.raw (EROFS) from a
# self-contained build: what the RPM installs under /usr (the binary, units, tmpfiles rule,
# manual page, completions, licence, example), with Fedora's SELinux labels
# (sysext/file_contexts), and usr/lib/extension-release.d/extension-release.brindle.
# Installed as /var/lib/extensions/brindle.raw, since systemd-sysext wants the image named
# after that file. Reproducible: fixed owners, times (SOURCE_DATE_EPOCH) and file system
# UUID.
# Usage: packaging/build-sysext.sh STATIC_BUILD_DIR OUT_DIR ARCH   (ARCH: x86_64 or aarch64);
# prints the image's path.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 3 ] || { echo "usage: $0 STATIC_BUILD_DIR OUT_DIR ARCH" >&2; exit 2; }
build=$(realpath "$1")
out=$(realpath -m "$2")
arch=$3
command -v mkfs.erofs >/dev/null || { echo "mkfs.erofs is missing: apt install erofs-utils" >&2; exit 1; }
# systemd names architectures as ConditionArchitecture= does.
case $arch in
    x86_64) systemd_arch=x86-64 ;;
    aarch64) systemd_arch=arm64 ;;
    *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
version=$(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
SOURCE_DATE_EPOCH=$(bash "$root/packaging/source-date-epoch.sh")
export SOURCE_DATE_EPOCH

stage=$(mktemp -d "${TMPDIR:-/tmp}/brindle-sysext.XXXXXX")
trap 'rm -rf "$stage"' EXIT
tree=$stage/tree
DESTDIR=$tree cmake --install "$build" --prefix /usr --strip --component brindle >/dev/null
# Fedora's places, as the RPM has them.
mkdir -p "$tree/usr/share/zsh/site-functions"
mv "$tree/usr/share/zsh/vendor-completions/_brindle" "$tree/usr/share/zsh/site-functions/"
rmdir "$tree/usr/share/zsh/vendor-completions"
install -D -m 0644 "$root/LICENSE" "$tree/usr/share/licenses/brindle/LICENSE"
install -D -m 0644 "$root/README.md" "$tree/usr/share/doc/brindle/README.md"

# ID=_any: the binary is self-contained (static, no library or file of the host's /usr),
# so the image fits every release of Fedora CoreOS, and any other systemd host. ID=fedora
# would tie it to one VERSION_ID (or SYSEXT_LEVEL), and after each rebase to the next
# Fedora release systemd-sysext would refuse to merge it until an image for that release
# were installed: brindle and its timer would silently be gone. SYSEXT_LEVEL and VERSION_ID
# are compared only when ID names an OS, so neither is set. ARCHITECTURE is checked against
# the running kernel, so an aarch64 image is never merged on an x86_64 host. systemd 255
# and later reload the service manager after merging when EXTENSION_RELOAD_MANAGER=1, so
# the units appear without a manual daemon-reload.
mkdir -p "$tree/usr/lib/extension-release.d"
cat > "$tree/usr/lib/extension-release.d/extension-release.brindle" <<RELEASE
ID=_any
ARCHITECTURE=$systemd_arch
SYSEXT_SCOPE=system
SYSEXT_ID=brindle
SYSEXT_VERSION_ID=$version
EXTENSION_RELOAD_MANAGER=1
RELEASE
find "$tree" -type d -exec chmod 0755 {} +
find "$tree" -type f -exec chmod go-w {} +
chmod 0644 "$tree/usr/lib/extension-release.d/extension-release.brindle"

# The file system UUID is derived from the name, so each build of one version and
# architecture writes the same bytes.
uuid=$(printf 'brindle-%s-%s' "$version" "$arch" | sha256sum |
    sed -E 's/^(.{8})(.{4}).(.{3}).(.{3})(.{12}).*/\1-\2-4\3-8\4-\5/')
image=$out/brindle-$version-$arch.raw
mkdir -p "$out"
rm -f "$image"
mkfs.erofs --quiet --all-root -T"$SOURCE_DATE_EPOCH" -U"$uuid" \
    --file-contexts="$root/packaging/sysext/file_contexts" "$image" "$tree"
echo "$image"
