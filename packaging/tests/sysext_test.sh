#!/usr/bin/env bash
# The system extension image as a Fedora CoreOS host takes it: its file list with modes,
# owners and SELinux labels, its extension-release file, then systemd-sysext merging it
# into scratch roots of several releases and the binary run from the merged /usr (in a
# chroot holding only a static busybox besides). An image of another architecture than
# this machine's must be refused by the merge; its binary runs under EMULATOR instead,
# when one is given. Runs in a private mount namespace; nothing of this machine changes.
# Usage: packaging/tests/sysext_test.sh IMAGE ARCH [EMULATOR]   (ARCH: x86_64 or aarch64)
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 IMAGE ARCH [EMULATOR]" >&2
    exit 2
fi
source "$(dirname "$0")/../../tests/namespaces.sh"
if [ -z "${BRINDLE_SYSEXT_NS:-}" ]; then
    [ "$(id -u)" = 0 ] || skip "the image test needs root (loop devices, mounts, chroot)"
    command -v systemd-sysext >/dev/null || skip "systemd-sysext is missing (package systemd)"
    grep -qw erofs /proc/filesystems || skip "this kernel cannot mount EROFS"
    losetup -f >/dev/null 2>&1 || skip "no free loop device"
fi
enter_private_namespaces BRINDLE_SYSEXT_NS "the image test" -m -- "$@"

image=$(readlink -f "$1")
arch=$2
emulator=${3:-}
busybox=$(command -v busybox) || skip "busybox is missing (apt install busybox-static)"
case $arch in
    x86_64) systemd_arch=x86-64 elf="x86-64" ;;
    aarch64) systemd_arch=arm64 elf="ARM aarch64" ;;
    *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-sysext-test.XXXXXX")
trap 'umount -R "$work" 2>/dev/null; rm -rf "$work"' EXIT
# Shared inside this namespace only: systemd-sysext mounts the merged tree in a namespace
# of its own and hands it back through propagation. /run gets a tmpfs, as it is a mount
# point on a booted host (it may not be in a container), and the merge leaves its
# working mounts there.
mount --make-rshared /
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=0755 tmpfs "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

echo "== $(basename "$image")"
mkdir "$work/image"
mount -o loop,ro -t erofs "$image" "$work/image" || { echo "FAIL mounting $image"; exit 1; }
listing=$(cd "$work/image" && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do
    printf '%s %s %s\n' "$p" "$(stat -c '%A %u:%g' "$p")" "$(getfattr --only-values -n security.selinux "$p" 2>/dev/null)"
done)
expected="./usr drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/bin drwxr-xr-x 0:0 system_u:object_r:bin_t:s0
./usr/bin/brindle -rwxr-xr-x 0:0 system_u:object_r:bin_t:s0
./usr/bin/brindle-plan -rwxr-xr-x 0:0 system_u:object_r:bin_t:s0
./usr/lib drwxr-xr-x 0:0 system_u:object_r:lib_t:s0
./usr/lib/extension-release.d drwxr-xr-x 0:0 system_u:object_r:lib_t:s0
./usr/lib/extension-release.d/extension-release.brindle -rw-r--r-- 0:0 system_u:object_r:lib_t:s0
./usr/lib/systemd drwxr-xr-x 0:0 system_u:object_r:lib_t:s0
./usr/lib/systemd/system drwxr-xr-x 0:0 system_u:object_r:systemd_unit_file_t:s0
./usr/lib/systemd/system/brindle-backup.service -rw-r--r-- 0:0 system_u:object_r:systemd_unit_file_t:s0
./usr/lib/systemd/system/brindle-backup.timer -rw-r--r-- 0:0 system_u:object_r:systemd_unit_file_t:s0
./usr/lib/tmpfiles.d drwxr-xr-x 0:0 system_u:object_r:lib_t:s0
./usr/lib/tmpfiles.d/brindle.conf -rw-r--r-- 0:0 system_u:object_r:lib_t:s0
./usr/share drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/bash-completion drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/bash-completion/completions drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/bash-completion/completions/brindle -rw-r--r-- 0:0 system_u:object_r:usr_t:s0
./usr/share/doc drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/doc/brindle drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/doc/brindle/README.md -rw-r--r-- 0:0 system_u:object_r:usr_t:s0
./usr/share/doc/brindle/examples drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/doc/brindle/examples/site.yaml -rw-r--r-- 0:0 system_u:object_r:usr_t:s0
./usr/share/fish drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/fish/vendor_completions.d drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/fish/vendor_completions.d/brindle.fish -rw-r--r-- 0:0 system_u:object_r:usr_t:s0
./usr/share/licenses drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/licenses/brindle drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/licenses/brindle/LICENSE -rw-r--r-- 0:0 system_u:object_r:usr_t:s0
./usr/share/man drwxr-xr-x 0:0 system_u:object_r:man_t:s0
./usr/share/man/man1 drwxr-xr-x 0:0 system_u:object_r:man_t:s0
./usr/share/man/man1/brindle-plan.1.gz -rw-r--r-- 0:0 system_u:object_r:man_t:s0
./usr/share/man/man1/brindle.1.gz -rw-r--r-- 0:0 system_u:object_r:man_t:s0
./usr/share/zsh drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/zsh/site-functions drwxr-xr-x 0:0 system_u:object_r:usr_t:s0
./usr/share/zsh/site-functions/_brindle -rw-r--r-- 0:0 system_u:object_r:usr_t:s0"
[ "$listing" = "$expected" ] && ok "file list, modes, owners and SELinux labels" \
    || { fail "file list (< expected, > image):"; diff <(echo "$expected") <(echo "$listing"); }
release=$(cat "$work/image/usr/lib/extension-release.d/extension-release.brindle")
echo "$release" | sed 's/^/     /'
grep -qx 'ID=_any' <<<"$release" && grep -qx "ARCHITECTURE=$systemd_arch" <<<"$release" \
    && ! grep -q '^\(VERSION_ID\|SYSEXT_LEVEL\)=' <<<"$release" \
    && ok "extension-release: ID=_any, ARCHITECTURE=$systemd_arch" || fail "extension-release fields"
bin_info=$(file -b "$work/image/usr/bin/brindle")
[[ $bin_info == *"$elf"* && $bin_info == *static* ]] && ok "the binary: static, $elf" || fail "the binary: $bin_info"
cmp -s <(zcat "$work/image/usr/share/man/man1/brindle.1.gz") "$(dirname "$0")/../man/brindle.1" \
    && ok "manual page" || fail "the image's manual page is not the source's"
for unit in brindle-backup.service brindle-backup.timer; do
    cmp -s "$work/image/usr/lib/systemd/system/$unit" "$(dirname "$0")/../systemd/$unit" \
        || fail "$unit differs from the source"
done
grep -q '^ExecStart=/usr/bin/brindle ' "$work/image/usr/lib/systemd/system/brindle-backup.service" \
    && ok "the units are the packages' (ExecStart=/usr/bin/brindle)" || fail "the service's ExecStart"

# make_root DIR OS_RELEASE: a scratch root laid out as an image-based host's: /usr with its
# os-release and a static busybox, /bin a link into it, the image in /var/lib/extensions.
make_root() {
    local r=$1
    mkdir -p "$r"/{usr/bin,usr/lib,var/lib/extensions,var/tmp,etc}
    cp "$busybox" "$r/usr/bin/busybox"
    ln -s busybox "$r/usr/bin/sh"
    ln -s usr/bin "$r/bin"
    printf '%s\n' "$2" > "$r/usr/lib/os-release"
    cp "$image" "$r/var/lib/extensions/brindle.raw"
}

host_arch=$(uname -m)
if [ "$arch" = "$host_arch" ]; then
    # Fedora CoreOS releases one after another, and an OS of another family: ID=_any must
    # merge into each.
    while IFS='|' read -r name os_release; do
        r=$work/root-$name
        make_root "$r" "$(printf "$os_release")"
        if ! out=$(systemd-sysext merge --root="$r" 2>&1) || [ ! -e "$r/usr/bin/brindle" ]; then
            fail "$name: merge: $out"
            continue
        fi
        ok "$name: merged"
        [ -x "$r/usr/bin/busybox" ] && [ -f "$r/usr/lib/os-release" ] && [ -f "$r/usr/share/man/man1/brindle.1.gz" ] \
            && [ -f "$r/usr/lib/systemd/system/brindle-backup.timer" ] \
            && ok "$name: the merged /usr holds the host's files and the image's" || fail "$name: merged /usr: $(find "$r/usr" | head -50)"
        [ "$(getfattr --only-values -n security.selinux "$r/usr/bin" 2>/dev/null)" = system_u:object_r:bin_t:s0 ] \
            && ok "$name: the merged /usr/bin keeps the label bin_t" || fail "$name: merged /usr/bin label"
        mkdir -p "$r/var/tmp/work"
        run=$(env -i PATH=/usr/bin "$(command -v chroot)" "$r" /bin/sh -c \
            'cd /var/tmp/work && brindle -h 2>&1; brindle -config /usr/share/doc/brindle/examples/site.yaml -compare 2>&1' 2>&1)
        [[ $run == *"-config string"* && $run == *"+++ yaml: app/app.conf"* ]] \
            && ok "$name: brindle from the merged /usr runs (-h, compare of the example)" || fail "$name: running brindle: $run"
        if out=$(systemd-sysext unmerge --root="$r" 2>&1) && [ ! -e "$r/usr/bin/brindle" ] && [ -x "$r/usr/bin/busybox" ]; then
            ok "$name: unmerged, the host's /usr as it was"
        else
            fail "$name: unmerge: $out"
        fi
    done <<'ROOTS'
fcos-41|NAME="Fedora Linux"\nID=fedora\nVERSION_ID=41\nVARIANT_ID=coreos
fcos-42|NAME="Fedora Linux"\nID=fedora\nVERSION_ID=42\nVARIANT_ID=coreos
rhel-9|NAME="Red Hat Enterprise Linux"\nID="rhel"\nVERSION_ID="9.4"
ROOTS
else
    r=$work/root-foreign
    make_root "$r" "$(printf 'ID=fedora\nVERSION_ID=42\nVARIANT_ID=coreos')"
    # The reason is given at debug level only.
    out=$(SYSTEMD_LOG_LEVEL=debug systemd-sysext merge --root="$r" 2>&1)
    [ ! -e "$r/usr/bin/brindle" ] && grep -q "architecture.*$systemd_arch" <<<"$out" \
        && ok "an $arch image is not merged on $host_arch: $(grep "architecture.*$systemd_arch" <<<"$out" | head -1)" \
        || fail "merge of an $arch image on $host_arch: $out"
    systemd-sysext unmerge --root="$r" >/dev/null 2>&1
    if [ -n "$emulator" ]; then
        mkdir "$work/run" && cd "$work/run" || exit 1
        run=$("$emulator" "$work/image/usr/bin/brindle" -h 2>&1; "$emulator" "$work/image/usr/bin/brindle" \
            -config "$work/image/usr/share/doc/brindle/examples/site.yaml" -compare 2>&1)
        cd / || exit 1
        [[ $run == *"-config string"* && $run == *"+++ yaml: app/app.conf"* ]] \
            && ok "the image's binary runs under $(basename "$emulator")" || fail "the image's binary under $emulator: $run"
    else
        echo "skipped: running the $arch binary (no emulator given)"
    fi
fi

umount "$work/image"
if [ "$failures" -ne 0 ]; then
    echo "$failures image check(s) failed"
    exit 1
fi
echo "Image checks passed."
