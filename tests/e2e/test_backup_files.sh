#!/usr/bin/env bash
# Directory and file capture through the real binary: what is kept and dropped, modes,
# contents, links, unreadable paths, and the permissions of the dated document.
source "$(dirname "$0")/lib.sh"

echo "VARIANT_ID=debian" | host_file /etc/os-release
fake_systemctl <<'EOF2'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF2

# The log lines between two banners.
log_between() {
    printf '%s\n' "$LOG" | sed -n "/^$1/,/^$2/p" | sed '1d;$d'
}
# A top-level block of the dated document.
block() {
    awk -v key="$1:" '$0 == key {on = 1; print; next} /^[^ ]/ {on = 0} on' ./*-testhost.yaml
}
dated_mode() { stat -c %a ./*-testhost.yaml; }

begin "directories: only missing paths are dropped, kept entries carry the path alone"
mkdir d && touch file && ln -s "$PWD/d" link && ln -s "$PWD/gone" dangling
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/d
      mode: "0700"
      overwrite: true
    - path: $PWD/missing
    - path: $PWD/file
    - path: $PWD/link
    - path: $PWD/dangling
    - path: ""
    - path: $PWD/file/below
    - path: $PWD/d
EOF2
run_brindle -backup -config doc.yaml
expect_status 0
expect_eq "$(log_between 'Backing up directories' 'Backing up configs')" "Directory exists: $PWD/d
Directory does not exist: $PWD/missing
Directory exists: $PWD/file
Directory exists: $PWD/link
Directory does not exist: $PWD/dangling
Directory does not exist: 
Directory exists: $PWD/file/below
Directory exists: $PWD/d" "log"
expect_eq "$(block storage)" "storage:
    directories:
        - path: $PWD/d
        - path: $PWD/file
        - path: $PWD/link
        - path: $PWD/file/below
        - path: $PWD/d
    files: []" "storage block"

begin "files: modes, links, duplicates, overwrite kept, every failed read logged"
mkdir sub
printf 'a=1\n' > m640 && chmod 640 m640
printf 'b\n' > m044 && chmod 044 m044
printf 'c\n' > m000 && chmod 000 m000
printf 'd\n' > suid && chmod 4755 suid
printf 'e\n' > sticky && chmod 1777 sticky
printf 'via link\n' > target && chmod 604 target && ln -s "$PWD/target" link
printf 'secret\n' > sub/locked && chmod 600 sub/locked
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/m640
      mode: "0600"
      overwrite: true
      contents:
        inline: old
    - path: $PWD/missing
    - path: $PWD/m044
    - path: $PWD/m000
    - path: $PWD/sub
    - path: $PWD/suid
    - path: $PWD/sticky
    - path: $PWD/m640/below
    - path: $PWD/link
    - path: $PWD/m640
EOF2
run_brindle -backup -config doc.yaml
expect_status 0
expect_eq "$(log_between 'Backing up configs' 'Backing up unit conditions')" "Config read and written: $PWD/m640
Failed to open $PWD/missing: no such file or directory
Config read and written: $PWD/m044
Config read and written: $PWD/m000
Failed to read $PWD/sub: is a directory
Config read and written: $PWD/suid
Config read and written: $PWD/sticky
Failed to open $PWD/m640/below: not a directory
Config read and written: $PWD/link
Config read and written: $PWD/m640" "log"
expect_eq "$(block storage)" "storage:
    directories: []
    files:
        - path: $PWD/m640
          mode: \"0640\"
          contents:
            inline: |
                a=1
          overwrite: true
        - path: $PWD/m044
          mode: \"044\"
          contents:
            inline: |
                b
        - path: $PWD/m000
          mode: \"00\"
          contents:
            inline: |
                c
        - path: $PWD/suid
          mode: \"0755\"
          contents:
            inline: |
                d
        - path: $PWD/sticky
          mode: \"0777\"
          contents:
            inline: |
                e
        - path: $PWD/link
          mode: \"0604\"
          contents:
            inline: |
                via link
        - path: $PWD/m640
          mode: \"0640\"
          contents:
            inline: |
                a=1" "storage block"

begin "a file the user may not read is logged and left out"
printf 'secret\n' > locked && chmod 600 locked
printf 'open\n' > open && chmod 644 open
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/locked
    - path: $PWD/open
EOF2
chmod 644 doc.yaml
as_nobody "$BRINDLE" -backup -config doc.yaml 2>"$WORK/log"; STATUS=$?
RAWLOG=$(cat "$WORK/log"); strip_log
expect_status 0
expect_eq "$(log_between 'Backing up configs' 'Backing up unit conditions')" "Failed to open $PWD/locked: permission denied
Config read and written: $PWD/open" "log"
grep -q secret ./*-testhost.yaml && fail "unreadable contents captured"
expect_eq "$(grep -c 'path:' ./*-testhost.yaml)" 1 "captured entries"

begin "leading blank lines are captured as they are, each written inside its block"
printf '\nx\n' > one
printf '\n\n\n  y\n' > three
printf ' \t\r\nz\n' > mixed
printf '\v\nv\n' > vtab
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/one
    - path: $PWD/three
    - path: $PWD/mixed
    - path: $PWD/vtab
EOF2
run_brindle -backup -config doc.yaml
expect_status 0
# A file that begins with one line feed is written as dated documents always wrote it.
expect_eq "$(block storage)" "storage:
    directories: []
    files:
        - path: $PWD/one
          mode: \"0644\"
          contents:
            inline: |4

                x
        - path: $PWD/three
          mode: \"0644\"
          contents:
            inline: |4



                  y
        - path: $PWD/mixed
          mode: \"0644\"
          contents:
            inline: \" \\t\\r\\nz\\n\"
        - path: $PWD/vtab
          mode: \"0644\"
          contents:
            inline: \"\\v\\nv\\n\"" "storage block"

begin "the dated document is never readable by more people than a captured file"
printf 'public\n' > public && chmod 644 public
printf 'private\n' > private && chmod 640 private
printf 'storage:\n  files:\n    - path: %s\n' "$PWD/public" > public.yaml
printf 'storage:\n  files:\n    - path: %s\n    - path: %s\n' "$PWD/public" "$PWD/private" > private.yaml
run_brindle -backup -config public.yaml
expect_status 0
expect_eq "$(dated_mode)" 644 "mode with public files only"
run_brindle -backup -config private.yaml
expect_status 0
expect_eq "$(dated_mode)" 600 "an existing document loses group and other bits"
rm ./*-testhost.yaml
run_brindle -backup -config private.yaml
expect_eq "$(dated_mode)" 600 "new document with a private file"
rm ./*-testhost.yaml
umask 077
run_brindle -backup -config public.yaml
umask 022
expect_eq "$(dated_mode)" 600 "the umask still applies"
rm ./*-testhost.yaml
printf 'storage:\n  files:\n    - path: %s\n' "$PWD/missing" > none.yaml
run_brindle -backup -config none.yaml
expect_eq "$(dated_mode)" 644 "no captured file"

begin "a world-readable file behind a directory others cannot search is private too"
mkdir closed searchable && chmod 700 closed && chmod 711 searchable
printf 'behind\n' > closed/secret && chmod 644 closed/secret
printf 'seen\n' > searchable/open && chmod 644 searchable/open
ln -s "$PWD/closed/secret" link-into-closed
doc() { printf 'storage:\n  files:\n'; printf '    - path: %s\n' "$@"; }
doc "$PWD/searchable/open" > open.yaml
doc "$PWD/searchable/open" "$PWD/closed/secret" > closed.yaml
doc "$PWD/link-into-closed" > link.yaml
doc searchable/open > relative.yaml
run_brindle -backup -config open.yaml
expect_eq "$(dated_mode)" 644 "search without read lets others through"
run_brindle -backup -config closed.yaml
expect_status 0
expect_eq "$(dated_mode)" 600 "an existing document loses group and other bits"
grep -q behind ./*-testhost.yaml || fail "the file behind the closed directory was not captured"
rm ./*-testhost.yaml
run_brindle -backup -config link.yaml
expect_eq "$(dated_mode)" 600 "a link into the closed directory"
rm ./*-testhost.yaml
run_brindle -backup -config relative.yaml
expect_eq "$(dated_mode)" 644 "a relative path from an open working directory"
rm ./*-testhost.yaml
chmod 700 "$WORK/run"
run_brindle -backup -config relative.yaml
chmod 777 "$WORK/run"
expect_eq "$(dated_mode)" 600 "a relative path from a closed working directory"

finish
