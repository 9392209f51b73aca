#!/usr/bin/env bash
# The manual page's examples, taken from the page itself and run as written against
# fixtures: the commands of each example run in one shell as root (or as nobody), their
# standard output must be the output the page shows, and what the text around the example
# promises is checked beside it.
source "$(dirname "$0")/lib.sh"

ROOT=$(readlink -f "$(dirname "$0")/../..")
MANPAGE=$ROOT/packaging/man/brindle.1
SERVICE=$ROOT/packaging/systemd/brindle-backup.service

[ -d /srv ] || skip "the backup example works in /srv/brindle, and this host has no /srv"
mount -t tmpfs tmpfs /srv || skip "cannot mount a scratch /srv"
hostname db1
ln -s "$BRINDLE" "$WORK/bin/brindle"
echo "VARIANT_ID=debian" | host_file /etc/os-release
# Lists units for backup; records every other call, printing nothing.
fake_systemctl <<EOF2
#!/bin/sh
if [ "\$1" = list-units ]; then
    echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
    echo "ssh.service loaded active running OpenBSD Secure Shell server"
else
    echo "\$*" >> "$WORK/systemctl.calls"
fi
EOF2

# Each .EX block of EXAMPLES becomes example.N, with the page's escapes undone.
awk -v dir="$WORK" '
    /^\.SH EXAMPLES/ { on = 1; next }
    /^\.SH/ { on = 0 }
    on && /^\.EX/ { n++; inblock = 1; next }
    on && /^\.EE/ { inblock = 0; next }
    on && inblock { print > (dir "/example." n) }
' "$MANPAGE"
for f in "$WORK"/example.*; do
    sed -i -e 's/\\-/-/g' -e 's/\\(dq/"/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' -e 's/\\&//g' "$f"
done
expect_examples() {
    local count
    count=$(ls "$WORK"/example.* 2>/dev/null | wc -l)
    [ "$count" = 8 ] || fail "the page has $count examples; each one needs its case here"
}

# Runs example N in the working directory, through the optional command before it
# (as_nobody). Sets OUT to its standard output and SHOWN to the output the page shows;
# standard error (the log, where the example leaves it there) goes to $WORK/example.err.
run_example() {
    local n=$1
    shift
    sed -n 's/^# //p' "$WORK/example.$n" > "$WORK/example.$n.sh"
    SHOWN=$(grep -v '^# ' "$WORK/example.$n")
    OUT=$("$@" bash "$WORK/example.$n.sh" 2>"$WORK/example.err")
}
expect_shown() { expect_eq "$OUT" "$SHOWN" "output of the example"; }

site_yaml() {
    cat <<EOF2
storage:
  directories:
    - path: /etc/app
      mode: "0755"
  files:
    - path: /etc/app/app.conf
      mode: "0640"
      contents:
        inline: |
          listen = 127.0.0.1
$*
systemd:
  units:
    - name: ssh.service
      enabled: true
EOF2
}

begin "the page has the examples this script runs"
expect_examples

begin "backup in /srv/brindle by the host's document; left-out files show in the log"
printf 'listen = 127.0.0.1\n' | host_file /etc/app/app.conf 640
mkdir -p /srv/brindle
site_yaml > /srv/brindle/db1.yaml
run_example 1
expect_shown
dated=$(ls /srv/brindle/*-db1.yaml 2>/dev/null)
case "$dated" in
    /srv/brindle/[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]-db1.yaml) ;;
    *) fail "dated document: got '$dated'" ;;
esac
grep -q 'listen = 127.0.0.1' "$dated" || fail "the listed file is not in the dated document"
site_yaml "    - path: /etc/app/missing.conf" > /srv/brindle/db1.yaml
run_example 1
expect_eq "$(printf '%s\n' "$OUT" | sed -E '2s#^[0-9/]+ [0-9:]+ ##')" "0
Failed to open /etc/app/missing.conf: no such file or directory" "a listed file left out"

begin "compare: status 0 and no drift; status 1 for a broken document; an unreadable file only logs"
site_yaml > site.yaml
run_example 2
expect_shown
printf 'listen = 0.0.0.0\n' | host_file /etc/app/app.conf 640
run_example 2
expect_eq "$OUT" "0" "output with drift"
grep -q '^+listen = 127.0.0.1$' drift.diff || fail "drift.diff lacks the change: $(cat drift.diff)"
# The report holds the host's contents: only its owner may read it.
expect_eq "$(stat -c %a drift.diff)" 600 "mode of drift.diff"
echo "storage: [" > site.yaml
run_example 2
expect_eq "$OUT" "1
no drift" "output for a broken document"
case "$(tail -n 1 compare.log | cut -d' ' -f3-)" in
    "Error loading YAML file: "?*) ;;
    *) fail "the last line of compare.log does not say why: $(tail -n 1 compare.log)" ;;
esac
# As nobody the 0640 file cannot be read: no diff, status 0, the error only in the log.
site_yaml > site.yaml && chmod 644 site.yaml && rm -f drift.diff compare.log
run_example 2 as_nobody
expect_shown
expect_eq "$(grep -c 'open /etc/app/app.conf: permission denied' compare.log)" 1 "the error in compare.log"

begin "apply, then compare finds no drift"
printf 'listen = 0.0.0.0\n' | host_file /etc/app/app.conf 600
site_yaml > site.yaml
run_example 3
expect_shown
expect_file /etc/app/app.conf "listen = 127.0.0.1
"
expect_eq "$(stat -c %a /etc/app/app.conf)" 640 "mode of the applied file"
run_example 2
expect_eq "$OUT" "0
no drift" "compare after apply"

# The document with /etc/app marked overwrite, and one more listed file when given.
overwrite_yaml() {
    site_yaml "$@" | sed 's#^      mode: "0755"$#&\n      overwrite: true#'
}
app_dir() {
    rm -rf /etc/app
    printf 'listen = 0.0.0.0\n' | host_file /etc/app/app.conf 640
    printf 'kept\n' | host_file /etc/app/unlisted.conf
}

begin "an overwrite directory is emptied before a copy fails; the archive puts it back"
# A listed file on a read-only mount: its safety copy cannot be made.
mkdir -p /etc/ro && mount -t tmpfs tmpfs /etc/ro && printf 'ro\n' > /etc/ro/ro.conf && mount -o remount,ro /etc/ro
overwrite_yaml "    - path: /etc/ro/ro.conf
      overwrite: true
      contents:
        inline: |
          changed" > site.yaml
app_dir
run_brindle -config site.yaml -apply
expect_status 1
case "$(printf '%s\n' "$LOG" | tail -n 1)" in
    "Safety copy failed, no listed file was written: open /etc/ro/ro.conf-"*": read-only file system") ;;
    *) fail "last line: $(printf '%s\n' "$LOG" | tail -n 1)" ;;
esac
expect_eq "$(ls -A /etc/app)" "" "the overwrite directory after the failed copy"
app_dir
run_example 4
expect_shown
expect_eq "$(cat /etc/app/app.conf /etc/app/unlisted.conf)" "listen = 0.0.0.0
kept" "the directory put back from the archive"
expect_file /etc/ro/ro.conf "ro
"
umount /etc/ro
# When apply succeeds the archive stays as it is and the directory holds the listed file only.
overwrite_yaml > site.yaml
app_dir
run_example 4
expect_shown
expect_eq "$(ls -A /etc/app) $(cat /etc/app/app.conf)" "app.conf listen = 127.0.0.1" "the directory after apply"
tar -tzf /root/etc-app.tar.gz | grep -qx etc/app/unlisted.conf || fail "the archive lacks the unlisted file"

begin "links among listed files; apply replaces a symbolic link by a file and splits a hard link"
rm -rf /etc/app /etc/resolv.conf
ln -s ../run/systemd/resolve/stub-resolv.conf /etc/resolv.conf
printf 'listen = 0.0.0.0\n' | host_file /etc/app/app.conf 640
run_example 5
expect_shown
ln /etc/app/app.conf /etc/app/app.conf.orig
run_example 5
expect_eq "$OUT" "/etc/resolv.conf
/etc/app/app.conf" "output with a hard link"
printf 'target\n' | host_file /etc/app/target.conf
ln -s target.conf /etc/app/current.conf
site_yaml "    - path: /etc/app/current.conf
      overwrite: true
      contents:
        inline: |
          current" > site.yaml
run_brindle -config site.yaml -apply
expect_status 0
[ -L /etc/app/current.conf ] && fail "the symbolic link was not replaced"
expect_file /etc/app/current.conf "current
"
expect_file /etc/app/target.conf "target
"
expect_eq "$(cat /etc/app/current.conf-*.bak)" "target" "the safety copy holds the link's target"
expect_eq "$(stat -c %h /etc/app/app.conf) $(cat /etc/app/app.conf.orig)" "1 listen = 0.0.0.0" "the hard link split"

begin "a leftover temporary holds another file's new contents; no run removes it"
EXTRA="    - path: /etc/app/extra.conf
      contents:
        inline: |
          extra = 1"
rm -rf /etc/app
printf 'listen = 0.0.0.0\n' | host_file /etc/app/app.conf 640
printf 'extra = 0\n' | host_file /etc/app/extra.conf
site_yaml "$EXTRA" > site.yaml
shown_temp=/etc/app/brindle.tmp-5ykq0c2e
if command -v strace >/dev/null; then
    # Killed at its second rename: app.conf is in place, and extra.conf's new contents wait
    # under the directory's one temporary name, which names no file.
    # (A sanitizer build's leak check cannot run under ptrace.)
    (ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 \
        -e inject=rename,renameat,renameat2:signal=KILL:when=2 \
        "$BRINDLE" -config site.yaml -apply; true) >/dev/null 2>&1
    left=$(find /etc/app -name '*.tmp-*')
    [[ $left =~ ^/etc/app/brindle\.tmp-[a-z0-9]{8}$ ]] || fail "left after the kill: '$left'"
    expect_file "$left" "extra = 1
"
    expect_file /etc/app/app.conf "listen = 127.0.0.1
"
    expect_file /etc/app/extra.conf "extra = 0
"
    run_brindle -config site.yaml -apply
    expect_status 0
    [ -e "$left" ] || fail "a later run removed the leftover"
    mv "$left" "$shown_temp"
else
    echo "strace is missing: the leftover is made by hand, not by a killed apply"
    printf 'extra = 1\n' > "$shown_temp"
fi
run_example 6
expect_shown
expect_eq "$(find /etc/app -name '*.tmp-*')" "" "temporaries after the example"
expect_file /etc/app/extra.conf "extra = 1
"

begin "a document written in place under its lock waits for the running apply"
site_yaml > site.yaml
site_yaml | sed 's/127\.0\.0\.1/10.0.0.1/' > new-site.yaml
printf 'listen = 0.0.0.0\n' | host_file /etc/app/app.conf 640
inode=$(stat -c %i site.yaml)
if command -v strace >/dev/null; then
    # An apply that holds its lock for two seconds before it reads the document.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -f -qq -o /dev/null -e trace=flock -e inject=flock:delay_exit=2000000 \
        "$BRINDLE" -config site.yaml -apply 2>"$WORK/held.err" &
    held=$!
    for _ in $(seq 100); do flock -n site.yaml true || break; sleep 0.05; done
    run_example 7
    expect_shown
    wait $held || fail "the apply holding the lock failed: $(tail -n 1 "$WORK/held.err")"
    # The copy waited for it: the apply read the old version.
    expect_file /etc/app/app.conf "listen = 127.0.0.1
"
else
    echo "strace is missing: only the case without a running apply is checked"
    run_example 7
    expect_eq "$OUT" "" "output with no apply running"
fi
expect_eq "$(cat site.yaml)" "$(cat new-site.yaml)" "the document after the copy"
expect_eq "$(stat -c %i site.yaml)" "$inode" "the document is still the same file"

begin "the daily backup: the timer is turned on and its service reads the copied document"
rm -rf /etc/brindle
site_yaml > site.yaml
run_example 8
expect_shown
expect_eq "$(cat "$WORK/systemctl.calls")" "enable --now brindle-backup.timer
list-timers brindle-backup.timer" "systemctl calls"
expect_eq "$(stat -c %a /etc/brindle)" 700 "mode of /etc/brindle"
expect_eq "$(cat /etc/brindle/db1.yaml)" "$(cat site.yaml)" "the copied document"
# The service's own command line, with the host name for %H and the binary under test.
exec_start=$(sed -n 's/^ExecStart=//p' "$SERVICE" | sed -e "s/%H/$(hostname)/g" -e "s#^/usr/bin/brindle#$BRINDLE#")
mkdir state && cd state
OUT=$($exec_start 2>&1); STATUS=$?
expect_status 0
[ -n "$(ls ./*-db1.yaml 2>/dev/null)" ] || fail "the service's command wrote no dated document"
rm /etc/brindle/db1.yaml
RAWLOG=$($exec_start 2>&1); STATUS=$?
strip_log
expect_status 1
expect_eq "$(printf '%s\n' "$LOG" | tail -n 1)" "Error loading YAML file: open /etc/brindle/db1.yaml: no such file or directory" "without the document"

finish
