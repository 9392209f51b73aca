#!/usr/bin/env bash
# The self-contained binary on a bare root: a root that holds only that binary, a static
# busybox for the shell and a fake systemctl, and what a RHEL-family or a CoreOS host keeps
# in /etc and /boot. Backup, apply and compare run there, and every result (standard
# output, log lines with their times masked, exit statuses, every file left in the root)
# must be the one the dynamically linked build gives in the same root, with only its
# shared libraries added. Runs in private mount and UTS namespaces; the roots are scratch
# folders, so nothing of this machine is touched.
# A static binary of another architecture runs under EMULATOR (qemu-user), copied into the
# root beside it.
# Usage: packaging/tests/bare_root_test.sh STATIC_BINARY DYNAMIC_BINARY [EMULATOR]
set -u

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 STATIC_BINARY DYNAMIC_BINARY [EMULATOR]" >&2
    exit 2
fi
source "$(dirname "$0")/../../tests/namespaces.sh"
enter_private_namespaces BRINDLE_BARE_NS "the bare-root test" -m -u -- "$@"

static=$(readlink -f "$1")
dynamic=$(readlink -f "$2")
emulator=${3:+$(readlink -f "$3")}
chroot=$(command -v chroot) || skip "chroot is missing"
busybox=$(command -v busybox) || skip "busybox is missing (apt install busybox-static)"
file -b "$busybox" | grep -q 'statically linked' || skip "$busybox is not the static busybox"
hostname testhost
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-bare.XXXXXX")
trap 'umount -R "$work" 2>/dev/null; rm -rf "$work"' EXIT
# The roots live on their own file system, so nothing outside the namespace sees them.
mount -t tmpfs -o mode=0755 tmpfs "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

file -b "$static" | grep -q 'static-pie linked\|statically linked' \
    || fail "$static is not statically linked: $(file -b "$static")"

# make_root DIR FAMILY BINARY: the bare root of one family, with BINARY as brindle.
make_root() {
    local r=$1 family=$2 bin=$3
    mkdir -p "$r"/{bin,usr/bin,usr/local/bin,etc/app,etc/sysconfig,root,srv/data}
    cp "$busybox" "$r/bin/busybox"
    ln -s busybox "$r/bin/sh"
    if [ -n "$emulator" ] && [ "$bin" = "$static" ]; then
        # The emulator names the program "brindle", as the shell's exec does for the others.
        cp "$bin" "$r/usr/local/bin/brindle.bin"
        cp "$emulator" "$r/usr/local/bin/emulator"
        printf '#!/bin/sh\nexec /usr/local/bin/emulator -0 brindle /usr/local/bin/brindle.bin "$@"\n' \
            > "$r/usr/local/bin/brindle"
        chmod 755 "$r/usr/local/bin/brindle"
    else
        cp "$bin" "$r/usr/local/bin/brindle"
    fi
    # The dynamic build gets its libraries and loader, and nothing else.
    if ! file -b "$bin" | grep -q 'static'; then
        ldd "$bin" | grep -o '/[^ ]*' | while read -r lib; do
            mkdir -p "$r$(dirname "$lib")"
            cp -L "$lib" "$r$lib"
        done
    fi
    cat > "$r/usr/bin/systemctl" <<'EOF'
#!/bin/sh
[ "$1" = list-units ] || exit 3
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
echo "sshd.service loaded active running OpenSSH server daemon"
echo "chronyd.service masked inactive dead chronyd.service"
EOF
    chmod 755 "$r/usr/bin/systemctl"
    printf 'listen = 0.0.0.0\n' > "$r/etc/app/app.conf"
    chmod 600 "$r/etc/app/app.conf"
    printf 'old\n' > "$r/srv/data/stale"
    case $family in
        coreos)
            printf 'NAME="Fedora Linux"\nID=fedora\nVARIANT_ID=coreos\n' > "$r/etc/os-release"
            mkdir -p "$r/boot/loader/entries"
            echo 'options rhgb root=UUID=abc ostree=/ostree/boot.1/fedora-coreos/1' \
                > "$r/boot/loader/entries/ostree-1-fedora-coreos.conf"
            echo 'options quiet ostree=/ostree/boot.1/fedora-coreos/0' \
                > "$r/boot/loader/entries/ostree-2-fedora-coreos.conf"
            # A container-like root: /dev/null is there.
            mkdir -p "$r/dev"
            touch "$r/dev/null"
            mount --bind /dev/null "$r/dev/null"
            ;;
        rhel)
            printf 'NAME="Red Hat Enterprise Linux"\nID="rhel"\nVARIANT_ID=rhel\n' > "$r/etc/os-release"
            mkdir -p "$r/etc/default"
            echo 'GRUB_CMDLINE_LINUX="crashkernel=auto rhgb quiet"' > "$r/etc/default/grub"
            # A chroot without /dev at all: the unit listing cannot give its child an
            # input, which ends the backup before the dated document is written.
            ;;
    esac
    cat > "$r/root/site.yaml" <<'EOF'
variant: fcos
version: 1.4.0
passwd:
    users:
        - name: core
kernel_arguments:
    should_exist: [quiet]
    should_not_exist: [rhgb]
storage:
    directories:
        - path: /var/lib/app
          mode: "0750"
        - path: /srv/data
          overwrite: true
    files:
        - path: /etc/app/app.conf
          mode: "0640"
          overwrite: true
          contents:
            inline: |
                listen = 127.0.0.1
        - path: /etc/motd
          contents:
            inline: "Welcome\n"
        - path: /etc/sysconfig/proxy
          contents:
            inline: |
                # PROXY_ENABLED="no"
systemd:
    units:
        - name: sshd.service
          enabled: true
        - name: chronyd.service
EOF
}

# Log lines lose their times, safety copies their minute stamps.
copies='s#-[0-9]{10}((-[0-9]+)?\.bak)#-STAMP\1#g'
stamp="s#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##; $copies"

# in_root DIR RESULTS NAME ARGS...: runs brindle in DIR as a new user's shell would, from
# /root, with an empty environment but PATH; keeps its stdout, masked log and status.
in_root() {
    local r=$1 res=$2 name=$3
    shift 3
    env -i PATH=/usr/local/bin:/usr/bin:/bin "$chroot" "$r" /bin/sh -c 'cd /root && exec brindle "$@"' \
        sh "$@" >"$res/$name.out" 2>"$res/$name.rawlog"
    echo $? >"$res/$name.status"
    sed -E "$stamp" "$res/$name.rawlog" >"$res/$name.log"
}

# run_family FAMILY KIND BINARY: the whole sequence; results in $work/res/FAMILY-KIND.
run_family() {
    local family=$1 kind=$2 bin=$3
    local r=$work/root/$family-$kind res=$work/res/$family-$kind
    mkdir -p "$r" "$res"
    make_root "$r" "$family" "$bin"
    in_root "$r" "$res" 1-help -h
    in_root "$r" "$res" 2-missing -compare -config /root/missing.yaml
    in_root "$r" "$res" 3-backup -backup -config /root/site.yaml
    in_root "$r" "$res" 4-apply -apply -config /root/site.yaml
    echo "changed since" >> "$r/etc/motd"
    in_root "$r" "$res" 5-compare -compare -config /root/site.yaml
    # Every file left in the root except the programs and libraries put there, with its
    # type, mode, owner and contents; the safety copies' minute stamps are masked.
    (
        cd "$r" && find . \( -path ./lib -o -path ./lib64 -o -path ./usr/lib -o -path ./bin \
            -o -path ./usr/local/bin -o -path ./dev \) -prune -o -print |
            LC_ALL=C sort | while read -r p; do
                printf '%s %s %s %s\n' "$p" "$(stat -c '%F %a %u:%g' "$p")" \
                    "$([ -f "$p" ] && sha256sum < "$p" | cut -c1-16)" "$([ -L "$p" ] && readlink "$p")"
            done
    ) | sed -E "$copies" >"$res/tree"
    # The raw log's first time stamp, for the time zone check below.
    head -c 16 "$res/3-backup.rawlog" >"$res/time"
    rm -f "$res"/*.rawlog
}

for family in coreos rhel; do
    before=$(date -u '+%Y/%m/%d %H:%M')
    run_family "$family" static "$static"
    after=$(date -u '+%Y/%m/%d %H:%M')
    run_family "$family" dynamic "$dynamic"
    s=$work/res/$family-static
    d=$work/res/$family-dynamic

    # The static results are checked first, so two equal failures cannot pass.
    case $family in
        coreos) want="0 1 0 0 0 " ;;
        rhel) want="0 1 1 0 0 " ;;
    esac
    statuses=$(cat "$s"/{1-help,2-missing,3-backup,4-apply,5-compare}.status | tr '\n' ' ')
    [ "$statuses" = "$want" ] && ok "$family: exit statuses $statuses" \
        || fail "$family: exit statuses $statuses (expected $want); logs:
$(cat "$s/3-backup.log" "$s/4-apply.log")"
    grep -q -- '-config string' "$s/1-help.out" "$s/1-help.log" \
        && ok "$family: -h" || fail "$family: -h printed no usage"
    grep -qx 'Error loading YAML file: open /root/missing.yaml: no such file or directory' "$s/2-missing.log" \
        && ok "$family: error text of a missing document" || fail "$family: missing document: $(cat "$s/2-missing.log")"
    time=$(cat "$s/time")
    [ "$time" = "$before" ] || [ "$time" = "$after" ] \
        && ok "$family: logs in UTC without /etc/localtime" || fail "$family: log time $time, UTC was $before"
    grep -q '^+++ ' "$s/5-compare.out" && grep -q 'changed since' "$s/5-compare.out" \
        && ok "$family: compare shows the change" || fail "$family: compare printed: $(cat "$s/5-compare.out")"
    grep -q '^./etc/app/app.conf-STAMP.bak regular file 600 ' "$s/tree" \
        && ok "$family: safety copy written" || fail "$family: no safety copy in $(cat "$s/tree")"
    case $family in
        coreos)
            grep -q 'Reading GRUB config from: /boot/loader/entries/ostree-1-fedora-coreos.conf' "$s/3-backup.log" \
                && ok "coreos: first ostree entry read" || fail "coreos: $(cat "$s/3-backup.log")"
            grep -q 'Unit state read and written: sshd.service' "$s/3-backup.log" \
                && grep -q '^./root/[0-9-]*-testhost.yaml regular file 600 ' "$s/tree" \
                && ok "coreos: units listed, dated document written" \
                || fail "coreos: no units or no dated document: $(cat "$s/3-backup.log" "$s/tree")"
            ;;
        rhel)
            grep -q 'Reading GRUB config from /etc/default/grub' "$s/3-backup.log" \
                && ok "rhel: GRUB file read" || fail "rhel: $(cat "$s/3-backup.log")"
            grep -qx 'Failed to list units: open /dev/null: no such file or directory' "$s/3-backup.log" \
                && ok "rhel: a root without /dev/null is named as such" \
                || fail "rhel: the missing /dev/null is not named: $(cat "$s/3-backup.log")"
            ;;
    esac

    rm -f "$s/time" "$d/time"
    if out=$(diff -r "$s" "$d"); then
        ok "$family: static and dynamic builds give the same output, log, statuses and files"
    else
        fail "$family: the builds differ (< static, > dynamic):"
        echo "$out"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures bare-root check(s) failed"
    exit 1
fi
echo "Bare-root checks passed."
