#!/usr/bin/env bash
# Safety copies before overwrite, through the real binary.
source "$(dirname "$0")/lib.sh"

head="Restoring system from: doc.yaml
Restoring directories...
Restoring configs..."
tail="Config file applied: doc.yaml"

mode_of() { stat -c %a "$1"; }
contents_of() { cat "$1"; printf '|'; }
stamp() { date +%y%m%d%H%M; }
# Waits until at least ten seconds of the current minute remain, so that a case's runs
# share one copy-name stamp.
early_in_minute() { while [ "$(date +%S)" -ge 50 ]; do sleep 1; done; }
# Every name in the working directory and below, one line, sorted.
tree() { (cd "${1:-.}" && find . -mindepth 1 | sort | tr '\n' ' '); }

begin "copies for overwrite entries only, with the source's bits and contents"
printf 'secret\n' > a.conf && chmod 600 a.conf
printf 'plain' > b.conf
printf '#!/bin/sh\n' > s.bin && chmod 4755 s.bin
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/a.conf
      mode: "0600"
      overwrite: true
      contents:
        inline: new a
    - path: $PWD/b.conf
      mode: "0644"
      contents:
        inline: new b
    - path: $PWD/s.bin
      mode: "0755"
      overwrite: true
      contents:
        inline: new s
    - path: $PWD/missing
      mode: "0644"
      overwrite: true
      contents:
        inline: new m
EOF2
before=$(stamp)
run_brindle -apply -config doc.yaml
after=$(stamp)
expect_status 0
# Tolerate a minute boundary during the run: each copy carries one of the two stamps.
a_copy=$PWD/a.conf-$before.bak; [ -e "$a_copy" ] || a_copy=$PWD/a.conf-$after.bak
s_copy=$PWD/s.bin-$before.bak; [ -e "$s_copy" ] || s_copy=$PWD/s.bin-$after.bak
expect_log "$head
File backed up: $a_copy
File backed up: $s_copy
Source file does not exist: $PWD/missing
File written from YAML config: $PWD/a.conf
File written from YAML config: $PWD/b.conf
File written from YAML config: $PWD/s.bin
File written from YAML config: $PWD/missing
$tail"
expect_eq "$(contents_of "$a_copy") $(mode_of "$a_copy")" "secret
| 600" "copy of a.conf"
expect_eq "$(contents_of "$s_copy") $(mode_of "$s_copy")" "#!/bin/sh
| 4755" "copy of s.bin"
expect_eq "$(ls | grep -c '\.bak$')" "2" "number of copies"
expect_eq "$(contents_of missing)" "new m|" "file made for the missing source"

begin "the credentials file is always copied, twice under one name with overwrite"
mkdir -p /root/.aws
mount -t tmpfs -o mode=700 tmpfs /root/.aws
printf '[default]\nkey = 1\n' > /root/.aws/credentials
chmod 600 /root/.aws/credentials
cat > doc.yaml <<EOF2
storage:
  files:
    - path: /root/.aws/credentials
      mode: "0600"
      contents:
        inline: "[default]\nkey = 2\n"
EOF2
early_in_minute
name=/root/.aws/credentials-$(stamp).bak
umask 000  # the copy must stay private whatever the umask
run_brindle -apply -config doc.yaml
umask 022
expect_status 0
expect_log "$head
File backed up: $name
File written from YAML config: /root/.aws/credentials
$tail"
expect_eq "$(contents_of "$name") $(mode_of "$name")" "[default]
key = 1
| 600" "credentials copy"
rm -f "$name"
sed -i 's/^      mode/      overwrite: true\n      mode/' doc.yaml
early_in_minute
name=/root/.aws/credentials-$(stamp).bak
run_brindle -apply -config doc.yaml
expect_status 0
expect_log "$head
File backed up: $name
File backed up: $name
File written from YAML config: /root/.aws/credentials
$tail"
expect_eq "$(tree /root/.aws)" "./credentials ./credentials-${name##*-} " "files in /root/.aws"
umount /root/.aws

begin "a second run in the same minute keeps the first run's copy"
printf 'original' > f
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/f
      overwrite: true
      mode: "0644"
      contents:
        inline: applied
EOF2
early_in_minute
base=$PWD/f-$(stamp)
run_brindle -apply -config doc.yaml
expect_eq "$(printf '%s\n' "$LOG" | grep backed)" "File backed up: $base.bak" "first run"
run_brindle -apply -config doc.yaml
expect_eq "$(printf '%s\n' "$LOG" | grep backed)" "File backed up: $base-2.bak" "second run"
expect_eq "$(contents_of "$base.bak")$(contents_of "$base-2.bak")" "original|applied|" "copies"

begin "names planted before the run are kept; nothing is written through a link"
printf 'victim' > victim
printf 'current' > f
early_in_minute
base=$PWD/f-$(stamp)
ln -s "$PWD/victim" "$base.bak"
ln -s "$PWD/nowhere" "$base-2.bak"
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/f
      overwrite: true
      mode: "0644"
      contents:
        inline: applied
    - path: $PWD/f
      overwrite: true
      mode: "0644"
      contents:
        inline: applied again
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
# The second entry's copy replaces this run's own first copy; every copy is made before
# any file is rewritten, so both hold the file as it was.
expect_eq "$(printf '%s\n' "$LOG" | grep backed)" "File backed up: $base-3.bak
File backed up: $base-3.bak" "copy lines"
expect_eq "$(contents_of "$base-3.bak")" "current|" "copy"
expect_eq "$(contents_of victim)" "victim|" "link target"
[ -L "$base.bak" ] && [ -L "$base-2.bak" ] && [ ! -e nowhere ] || fail "planted links changed"

begin "no copy of what is not a readable file; nothing left behind"
mkdir -p d && printf 'x' > d/in
mkdir empty
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/d
      overwrite: true
  files:
    - path: $PWD/d/in
      overwrite: true
      mode: "0644"
      contents:
        inline: y
    - path: $PWD/empty
      overwrite: true
      mode: "0644"
      contents:
        inline: z
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(printf '%s\n' "$LOG" | grep -E 'backed|does not exist:|is a directory')" \
    "Source file does not exist: $PWD/d/in
read $PWD/empty: is a directory" "copy lines"
expect_eq "$(tree)" "./d ./d/in ./doc.yaml ./empty " "files"
expect_eq "$(contents_of empty)" "z|" "file in place of the empty directory"

begin "as an unprivileged user: a file that cannot be read is not replaced"
mkdir -m 777 locked && printf 'old' > locked/f && chmod 600 locked/f
printf 'o' > locked/g
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/locked/f
      overwrite: true
      mode: "0644"
      contents:
        inline: new
    - path: $PWD/locked/g
      overwrite: true
      mode: "0644"
      contents:
        inline: new
EOF2
as_nobody "$BRINDLE" -apply -config doc.yaml 2>"$WORK/log"; STATUS=$?
expect_status 1
expect_eq "$(cut -d' ' -f3- "$WORK/log" | tail -n 3 | sed -E 's/-[0-9]{10}\.bak/-STAMP.bak/')" "open $PWD/locked/f: permission denied
File backed up: $PWD/locked/g-STAMP.bak
Safety copy failed, no listed file was written: open $PWD/locked/f: permission denied" "last lines"
expect_eq "$(contents_of locked/f)" "old|" "the file that could not be copied"
expect_eq "$(contents_of locked/g)" "o|" "the file after it"

begin "full disk: the copy fails whole, leaves no partial copy, and the file keeps its contents"
mkdir small && mount -t tmpfs -o size=64k tmpfs small
head -c 40000 /dev/zero | tr '\0' 'o' > small/f
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/small/f
      overwrite: true
      mode: "0644"
      contents:
        inline: short
EOF2
run_brindle -apply -config doc.yaml
expect_status 1
expect_eq "$(printf '%s\n' "$LOG" | tail -n 2 | sed -E 's/-[0-9]{10}\.bak/-STAMP.bak/')" \
    "write $PWD/small/f-STAMP.bak: no space left on device
Safety copy failed, no listed file was written: write $PWD/small/f-STAMP.bak: no space left on device" "last lines"
expect_eq "$(tree small)" "./f " "files on the full disk"
expect_eq "$(head -c 5 small/f)|$(stat -c %s small/f)" "ooooo|40000" "file"
umount small

finish
