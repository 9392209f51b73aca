#!/usr/bin/env bash
# Compare through the real binary: reports on standard output, the log, unreadable and
# missing files, links, a closed standard output, and a dated document of an unchanged host.
source "$(dirname "$0")/lib.sh"

head="Comparing system with: doc.yaml"
tail="End of configs comparsion."
nonl='\ No newline at end of file'

begin "several entries in list order: identical, changed, missing, no final line feed"
printf 'a\nb\nc\nd\n' | host_file /etc/app.conf
printf 'same\n' | host_file /etc/same.conf
printf 'x\ny' | host_file /etc/nolf.conf
cat > doc.yaml <<'EOF'
storage:
  files:
    - path: /etc/app.conf
      mode: "0600"
      contents:
        inline: |
          a
          B
          c
          d
    - path: /etc/same.conf
      contents:
        inline: |
          same
    - path: /etc/missing.conf
      contents:
        inline: |
          one
          two
    - path: /etc/missing-empty.conf
      contents:
        inline: ""
    - path: /etc/nolf.conf
      contents:
        inline: |
          x
          y
    - path: /etc/same.conf
      contents:
        inline: |-
          same
EOF
before=$(ls -l --time-style=full-iso /etc/app.conf /etc/same.conf /etc/nolf.conf)
run_brindle -compare -config doc.yaml
expect_status 0
expect_log "$head
Configs are identical: /etc/same.conf
File does not exist: /etc/missing.conf
File does not exist: /etc/missing-empty.conf
Configs are identical: /etc/missing-empty.conf
$tail"
expect_out "--- system: /etc/app.conf
+++ yaml: /etc/app.conf
@@ -1,4 +1,4 @@
 a
-b
+B
 c
 d
--- system: /etc/missing.conf
+++ yaml: /etc/missing.conf
@@ -0,0 +1,2 @@
+one
+two
--- system: /etc/nolf.conf
+++ yaml: /etc/nolf.conf
@@ -1,2 +1,2 @@
 x
-y
$nonl
+y
--- system: /etc/same.conf
+++ yaml: /etc/same.conf
@@ -1 +1 @@
-same
+same
$nonl
"
expect_eq "$(ls -l --time-style=full-iso /etc/app.conf /etc/same.conf /etc/nolf.conf)" "$before" \
    "host files after compare"
expect_eq "$(ls /etc/missing.conf /etc/missing-empty.conf 2>/dev/null)" "" "missing files created"

begin "links are followed; a dangling link is a missing file; a directory gets no report"
printf 'k = v\n' | host_file /etc/real.conf
ln -s /etc/real.conf /etc/link.conf
ln -s /etc/nowhere.conf /etc/dangling.conf
mkdir -p /etc/conf.d
cat > doc.yaml <<'EOF'
storage:
  files:
    - path: /etc/link.conf
      contents:
        inline: |
          k = v
    - path: /etc/conf.d
      contents:
        inline: |
          not a directory
    - path: /etc/dangling.conf
      contents:
        inline: |
          k = w
EOF
run_brindle -compare -config doc.yaml
expect_status 0
expect_log "$head
Configs are identical: /etc/link.conf
read /etc/conf.d: is a directory
File does not exist: /etc/dangling.conf
$tail"
expect_out "--- system: /etc/dangling.conf
+++ yaml: /etc/dangling.conf
@@ -0,0 +1 @@
+k = w
"

begin "as an unprivileged user: permission denied is logged, with no report"
printf 'secret\n' | host_file /etc/secret.conf 600
printf 'open\n' | host_file /etc/open.conf 644
cat > doc.yaml <<'EOF'
storage:
  files:
    - path: /etc/secret.conf
      contents:
        inline: |
          other
    - path: /etc/open.conf
      contents:
        inline: |
          open
EOF
OUT=$(as_nobody "$BRINDLE" -compare -config doc.yaml 2>"$WORK/log"; echo "~$?")
STATUS=${OUT##*~}
OUT=${OUT%~*}
RAWLOG=$(cat "$WORK/log")
strip_log
expect_status 0
expect_log "$head
open /etc/secret.conf: permission denied
Configs are identical: /etc/open.conf
$tail"
expect_out ""

begin "a closed standard output neither kills nor stops the run"
for i in 1 2 3; do printf 'old %s\n' $i | host_file /etc/c$i.conf; done
cat > doc.yaml <<'EOF'
storage:
  files:
    - path: /etc/c1.conf
      contents:
        inline: new
    - path: /etc/c2.conf
      contents:
        inline: new
    - path: /etc/c3.conf
      contents:
        inline: |
          old 3
EOF
# The reader closes its end before the binary starts, so every report meets a broken pipe.
rm -f "$WORK/closed"
{
    while [ ! -e "$WORK/closed" ]; do sleep 0.01; done
    "$BRINDLE" -compare -config doc.yaml 2>"$WORK/log"
    echo $? > "$WORK/status"
} | { exec 0<&-; touch "$WORK/closed"; sleep 0.2; }
STATUS=$(cat "$WORK/status")
RAWLOG=$(cat "$WORK/log")
strip_log
expect_status 0
expect_log "$head
Configs are identical: /etc/c3.conf
$tail"

begin "a dated document of an unchanged host: only re-encoded YAML files are reported"
printf 'ID=debian\n' | host_file /etc/os-release
printf 'GRUB_CMDLINE_LINUX="quiet"\n' | host_file /etc/default/grub
fake_systemctl <<'EOF'
#!/bin/sh
exit 0
EOF
printf 'plain = 1\n\nend\n' | host_file /etc/plain.conf
printf '\n\nafter blank lines\n' | host_file /etc/blank.conf
printf '# settings\nb: 2\na: 1\n' | host_file /etc/app.yaml
cat > testhost.yaml <<'EOF'
storage:
  files:
    - path: /etc/plain.conf
    - path: /etc/blank.conf
    - path: /etc/app.yaml
EOF
run_brindle -backup
expect_status 0
dated=$(ls ./*-testhost.yaml 2>/dev/null | head -n 1)
if [ -z "$dated" ]; then
    fail "backup wrote no dated document; log:
$LOG"
else
    run_brindle -compare -config "$dated"
    expect_status 0
    for path in /etc/plain.conf /etc/blank.conf; do
        expect_eq "$(printf '%s\n' "$LOG" | grep -c "^Configs are identical: $path\$")" 1 \
            "$path identical"
    done
    expect_eq "$(printf '%s\n' "$OUT" | grep -c "^--- system: /etc/app.yaml\$")" 1 "report for app.yaml"
    expect_eq "$(printf '%s\n' "$LOG" | grep -c "identical: /etc/app.yaml\$")" 0 "log for app.yaml"
    expect_eq "$(printf '%s\n' "$OUT" | grep -c '^-# settings$')" 1 "comment dropped by re-encoding"
fi

finish
