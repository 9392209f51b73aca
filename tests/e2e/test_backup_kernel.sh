#!/usr/bin/env bash
# Kernel argument capture through the real binary: variants, boot files, the command line
# and every log line of each branch.
source "$(dirname "$0")/lib.sh"

fake_systemctl <<'EOF2'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF2

OPEN_ERROR="Error opening kernel arguments files, filling with default values from source config."

# A document whose kernel argument lists are the template of every case here.
template() {
    cat > doc.yaml <<'EOF2'
variant: fcos
version: 1.4.0
kernel_arguments:
  should_exist: [rhgb, quiet, quiet, root, root=UUID=abc]
  should_not_exist: [quiet, nomodeset, nomodeset]
EOF2
}

# The kernel_arguments block of the dated document.
kargs_block() {
    awk '/^kernel_arguments:/ {on = 1; print; next} /^[^ ]/ {on = 0} on' ./*-testhost.yaml
}

TEMPLATE_BLOCK="kernel_arguments:
    should_exist:
        - rhgb
        - quiet
        - quiet
        - root
        - root=UUID=abc
    should_not_exist:
        - quiet
        - nomodeset
        - nomodeset"

# Runs a backup and checks the log lines between the first two banners and the block.
expect_backup() {
    local lines=$1 block=$2
    run_brindle -backup -config doc.yaml
    expect_status 0
    expect_eq "$(printf '%s\n' "$LOG" | sed -n '/^Backing up kernel arguments/,/^Backing up directories/p' | sed '1d;$d')" \
        "$lines" "kernel argument log lines"
    expect_eq "$(kargs_block)" "$block" "kernel_arguments block"
    expect_eq "$(head -n 2 ./*-testhost.yaml)" "variant: fcos
version: 1.4.0" "fields passed through"
}

begin "GRUB line: the value without key and quotes, whole tokens only"
template
host_file /etc/os-release <<'EOF2'
NAME="Red Hat Enterprise Linux"
VARIANT_ID=rhel
VARIANT_ID=coreos
EOF2
host_file /etc/default/grub <<'EOF2'
GRUB_TIMEOUT=5
#GRUB_CMDLINE_LINUX="nomodeset"
 GRUB_CMDLINE_LINUX="nomodeset"
GRUB_CMDLINE_LINUX_DEFAULT="nomodeset"
GRUB_CMDLINE_LINUX="rhgb quiet root=UUID=abc" 
GRUB_CMDLINE_LINUX="nomodeset"
EOF2
expect_backup "Reading GRUB config from /etc/default/grub" "kernel_arguments:
    should_exist:
        - rhgb
        - quiet
        - quiet
        - root=UUID=abc
    should_not_exist:
        - nomodeset
        - nomodeset"

begin "every GRUB variant reads the GRUB file through a link; an options line first wins"
template
host_file /etc/default/grub.real <<'EOF2'
options nomodeset
GRUB_CMDLINE_LINUX="rhgb quiet"
EOF2
ln -sf grub.real /etc/default/grub
for v in rhel rocky fedora oracle server amazon centos almalinux workstation; do
    echo "VARIANT_ID=$v" | host_file /etc/os-release
    expect_backup "Reading GRUB config from /etc/default/grub" "kernel_arguments:
    should_exist: []
    should_not_exist:
        - quiet"
done

begin "variant values that select no file keep the template"
template
host_file /etc/default/grub <<<'GRUB_CMDLINE_LINUX="rhgb"'
for text in 'VARIANT_ID=Fedora' 'VARIANT_ID="rhel"' $'VARIANT_ID=rhel\r' 'VARIANT_ID= rhel' \
    $'VARIANT_ID=debian\nVARIANT_ID=rhel' 'ID=rhel' ''; do
    printf '%s\n' "$text" | host_file /etc/os-release
    expect_backup "$OPEN_ERROR" "$TEMPLATE_BLOCK"
done

begin "no os-release"
template
rm -f /etc/os-release
expect_backup "Error reading os-release file." "$TEMPLATE_BLOCK"

begin "GRUB variant without the GRUB file"
template
echo VARIANT_ID=centos | host_file /etc/os-release
rm -f /etc/default/grub
expect_backup "Error reading kernel arguments files.
Reading GRUB config from 
$OPEN_ERROR" "$TEMPLATE_BLOCK"

begin "coreos: the first entry file when present, else the second, else none"
template
echo VARIANT_ID=coreos | host_file /etc/os-release
E1=/boot/loader/entries/ostree-1-fedora-coreos.conf
E2=/boot/loader/entries/ostree-2-fedora-coreos.conf
host_file $E1 <<<'options rhgb root=UUID=abc'
host_file $E2 <<<'options quiet nomodeset'
expect_backup "Reading GRUB config from: $E1" "kernel_arguments:
    should_exist:
        - rhgb
        - root=UUID=abc
    should_not_exist:
        - quiet
        - nomodeset
        - nomodeset"
rm -f $E1
expect_backup "Reading GRUB config from: $E2" "kernel_arguments:
    should_exist:
        - quiet
        - quiet
    should_not_exist: []"
rm -f $E2
expect_backup "Error reading kernel arguments files.
Reading GRUB config from: 
$OPEN_ERROR" "$TEMPLATE_BLOCK"

begin "no command line, an over-long line, a directory: both lists emptied"
template
echo VARIANT_ID=rhel | host_file /etc/os-release
host_file /etc/default/grub <<<'GRUB_CMDLINE_LINUX_DEFAULT="quiet"'
EMPTY_BLOCK="kernel_arguments:
    should_exist: []
    should_not_exist: []"
expect_backup "Reading GRUB config from /etc/default/grub" "$EMPTY_BLOCK"
{ head -c 70000 /dev/zero | tr '\0' '#'; echo; echo 'GRUB_CMDLINE_LINUX="quiet"'; } |
    host_file /etc/default/grub
expect_backup "Reading GRUB config from /etc/default/grub
read /etc/default/grub: line too long (over 65536 bytes with its end)" "$EMPTY_BLOCK"
# The same line after the command line is never read.
{ echo 'GRUB_CMDLINE_LINUX="quiet"'; head -c 70000 /dev/zero | tr '\0' '#'; echo; } |
    host_file /etc/default/grub
expect_backup "Reading GRUB config from /etc/default/grub" "kernel_arguments:
    should_exist:
        - quiet
        - quiet
    should_not_exist:
        - nomodeset
        - nomodeset"
rm -f /etc/default/grub && mkdir /etc/default/grub
expect_backup "Reading GRUB config from /etc/default/grub
read /etc/default/grub: is a directory" "$EMPTY_BLOCK"
rmdir /etc/default/grub

begin "a GRUB file the user cannot open keeps the template"
template
chmod 644 doc.yaml
echo VARIANT_ID=rhel | host_file /etc/os-release
host_file /etc/default/grub 600 <<<'GRUB_CMDLINE_LINUX="quiet"'
as_nobody "$BRINDLE" -backup -config doc.yaml 2>"$WORK/log"; STATUS=$?
RAWLOG=$(cat "$WORK/log"); strip_log
expect_status 0
expect_eq "$(printf '%s\n' "$LOG" | sed -n 3,4p)" "Reading GRUB config from /etc/default/grub
$OPEN_ERROR" "log lines"
expect_eq "$(kargs_block)" "$TEMPLATE_BLOCK" "kernel_arguments block"

finish
