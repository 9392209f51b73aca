#!/usr/bin/env bash
# Installs the package into a throwaway copy-on-write view of this machine's root (an
# overlay in a private mount namespace, gone when the test ends) and checks what a user
# meets: the binary on PATH, man brindle, bash completion loaded on demand, the timer left
# disabled, and a removal that leaves no enable link behind but keeps /var/lib/brindle.
# Nothing changes outside the namespace. Needs root.
# Usage: install_test.sh PACKAGE.deb
set -euo pipefail

deb=$(realpath "$1")
stage=${2:-start}
script=$(realpath "$0")

case $stage in
start)
    [ "$(id -u)" = 0 ] || { echo "skip install test (needs root)"; exit 0; }
    exec unshare -m --propagation private bash "$script" "$deb" namespace </dev/null
    ;;
namespace)
    # The overlay's writable layer lives on a tmpfs laid over /mnt in this namespace only:
    # it must not lie on the root file system itself.
    view=/mnt
    mount -t tmpfs tmpfs "$view"
    mkdir "$view/upper" "$view/work" "$view/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$view/upper,workdir=$view/work" "$view/root"
    mount --rbind /proc "$view/root/proc"
    mount --rbind /dev "$view/root/dev"
    mount -t tmpfs tmpfs "$view/root/tmp"
    mount -t tmpfs tmpfs "$view/root/run"  # no running systemd in here: units handled offline
    cp "$deb" "$script" "$view/root/tmp/"
    exec chroot "$view/root" bash "/tmp/$(basename "$script")" "/tmp/$(basename "$deb")" chroot
    ;;
chroot)
    set +e
    fails=0
    check() {  # check NAME COMMAND...
        local name=$1 out
        shift
        if out=$("$@" 2>&1); then
            echo "ok   install: $name"
        else
            echo "FAIL install: $name: $out"
            fails=$((fails + 1))
        fi
    }
    check "dpkg -i" dpkg -i "$deb"
    check "brindle on PATH" bash -c '[ "$(command -v brindle)" = /usr/bin/brindle ] && brindle -h'
    check "man brindle" bash -c 'MANWIDTH=80 man brindle 2>/dev/null | grep -q "^SYNOPSIS"'
    check "bash completion loaded on demand" bash -c '
        source /usr/share/bash-completion/bash_completion
        _completion_loader brindle
        complete -p brindle | grep -q -- "-F _brindle"'
    check "timer left disabled" bash -c '[ "$(systemctl is-enabled brindle-backup.timer)" = disabled ]'
    systemctl enable brindle-backup.timer >/dev/null 2>&1
    mkdir -p -m 0700 /var/lib/brindle
    echo kept >/var/lib/brindle/2026-01-01-db1.yaml
    check "dpkg -r" dpkg -r brindle
    check "no enable link left" test ! -L /etc/systemd/system/timers.target.wants/brindle-backup.timer
    check "package files gone" bash -c '! ls -d /usr/bin/brindle /usr/lib/systemd/system/brindle-backup.* /usr/share/doc/brindle'
    check "dpkg -P" dpkg -P brindle
    check "dated documents kept" grep -q kept /var/lib/brindle/2026-01-01-db1.yaml
    exit $((fails > 0))
    ;;
esac
