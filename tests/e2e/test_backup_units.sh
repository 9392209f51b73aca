#!/usr/bin/env bash
# Unit state capture through the real binary with a fake systemctl: look-ups and flags,
# how the command is run, and its failures.
source "$(dirname "$0")/lib.sh"

echo "VARIANT_ID=debian" | host_file /etc/os-release

units_block() {
    awk '/^systemd:/ {on = 1; print; next} /^[^ ]/ {on = 0} on' ./*-testhost.yaml
}
# Runs the binary with its own PATH (the harness's commands keep theirs).
run_with_path() {
    local path=$1
    shift
    env PATH="$path" "$BRINDLE" "$@" 2>"$WORK/log" >/dev/null
    STATUS=$?
    RAWLOG=$(cat "$WORK/log")
    strip_log
}
log_after_banner() {
    printf '%s\n' "$LOG" | sed -n '/^Backing up unit conditions/,$p' | sed '1d'
}

begin "look-ups: first line wins, flags from the load column only, template order"
fake_systemctl <<'EOF2'
#!/bin/sh
[ "$*" = "list-units --full --all --no-pager --plain" ] || exit 7
cat <<'LIST'
UNIT                 LOAD      ACTIVE   SUB     DESCRIPTION
sshd.service         loaded    active   running OpenSSH server daemon
old.service          masked    inactive dead    old.service
gone.service         not-found inactive dead    gone.service
idle.service         loaded    inactive dead    Idle
sshd.service         masked    inactive dead    later line loses
UNITX.service        loaded    active   running looks like a header
two.service          loaded

3 loaded units listed.
LIST
EOF2
cat > doc.yaml <<'EOF2'
systemd:
  units:
    - name: idle.service
    - name: sshd.service
      enabled: false
      mask: true
    - name: sshd
    - name: old.service
      enabled: true
    - name: gone.service
    - name: UNITX.service
    - name: two.service
    - name: ""
    - name: sshd.service
EOF2
run_brindle -backup -config doc.yaml
expect_status 0
expect_eq "$(log_after_banner)" "Unit state read and written: idle.service
Unit state read and written: sshd.service
Unit state read and written: sshd
Unit state read and written: old.service
Unit state read and written: gone.service
Unit state read and written: UNITX.service
Unit state read and written: two.service
Unit state read and written: 
Unit state read and written: sshd.service
Resulting YAML file: $(ls ./*-testhost.yaml | cut -c3-)" "log"
expect_eq "$(units_block)" "systemd:
    units:
        - name: idle.service
          enabled: true
        - name: sshd.service
          enabled: true
        - name: old.service
          enabled: false
          mask: true
        - name: gone.service
          enabled: false
        - name: sshd.service
          enabled: true" "systemd block"

begin "the command runs once even with no units; stdin is the null device; stderr is never shown"
fake_systemctl <<EOF2
#!/bin/sh
# Read before anything forks: a shell blocks signals around its own forks.
while read -r k v; do case "\$k" in SigIgn:) ign=\$v ;; SigBlk:) blk=\$v ;; esac; done < /proc/self/status
echo run >> "$WORK/calls"
n=\$(wc -c)
[ "\$n" = 0 ] || exit 5
[ \$(( 0x\$ign & 0x1000 )) = 0 ] || exit 6
[ \$(( 0x\$blk )) = 0 ] || exit 8
head -c 8388608 /dev/zero | tr '\\0' e >&2
echo "a.service loaded active running A"
head -c 8388608 /dev/zero | tr '\\0' o
echo
EOF2
echo 'variant: fcos' > doc.yaml
rm -f "$WORK/calls"
echo "this is not for the child" > input
run_brindle -backup -config doc.yaml < input
expect_status 0
expect_eq "$(cat "$WORK/calls")" "run" "runs"
case "$RAWLOG" in *eeee*) fail "child's stderr shown" ;; esac
expect_eq "$(log_after_banner | head -n 1)" "Resulting YAML file: $(ls ./*-testhost.yaml | cut -c3-)" "log"
expect_eq "$(units_block)" "systemd:
    units: []" "systemd block"

begin "failures of the listing are fatal and nothing is written"
printf 'systemd:\n  units:\n    - name: a.service\n' > doc.yaml
while IFS='|' read -r body message; do
    printf '#!/bin/sh\necho "a.service loaded active running A"\n%s\n' "$body" | fake_systemctl
    run_brindle -backup -config doc.yaml
    expect_status 1
    expect_eq "$(log_after_banner)" "$message" "log for: $body"
    expect_eq "$(ls ./*-testhost.yaml 2>/dev/null)" "" "dated document for: $body"
done <<'CASES'
exit 3|Failed to list units: exit status 3
kill -TERM $$|Failed to list units: signal: SIGTERM
kill -KILL $$|Failed to list units: signal: SIGKILL
exec 2>&-; exit 1|Failed to list units: exit status 1
CASES
rm "$WORK/bin/systemctl"
run_with_path "$WORK/bin" -backup -config doc.yaml
expect_status 1
expect_eq "$(log_after_banner)" "Failed to list units: systemctl: executable file not found in PATH" "not found"

begin "a relative PATH entry that would supply systemctl is refused"
printf '#!/bin/sh\necho "a.service loaded active running A"\n' > systemctl
chmod 755 systemctl
printf 'systemd:\n  units:\n    - name: a.service\n' > doc.yaml
for path in ":$WORK/bin" ".:/usr/bin" "/nonexistent::/usr/bin"; do
    run_with_path "$path" -backup -config doc.yaml
    expect_status 1
    expect_eq "$(log_after_banner)" "Failed to list units: systemctl: found as ./systemctl through a relative PATH entry, which is refused" "log for PATH=$path"
done
mkdir sub && cp systemctl sub/ && rm systemctl
run_with_path "sub:/usr/bin" -backup -config doc.yaml
expect_eq "$(log_after_banner)" "Failed to list units: systemctl: found as sub/systemctl through a relative PATH entry, which is refused" "log for PATH=sub"

finish
