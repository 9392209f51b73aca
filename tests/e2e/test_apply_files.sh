#!/usr/bin/env bash
# File apply through the real binary: modes, contents, what stood at the path, the proxy
# file, and failures that must leave the old file whole.
source "$(dirname "$0")/lib.sh"

head="Restoring system from: doc.yaml
Restoring directories...
Restoring configs..."
tail="Config file applied: doc.yaml"

mode_of() { stat -c %a "$1"; }
contents_of() { cat "$1"; printf '|'; }
tree() { (cd "${1:-.}" && find . -mindepth 1 | sort | tr '\n' ' '); }
last_line() { printf '%s\n' "$LOG" | tail -n 1; }

begin "modes are exact under any umask; invalid and empty modes fall back, zero gives no bits"
for mask in 022 077; do
    echo "storage:" > doc.yaml
    echo "  files:" >> doc.yaml
    want="$head"
    i=0
    while IFS='|' read -r mode expect fallback; do
        printf '    - path: %s\n      mode: "%s"\n      contents:\n        inline: "body %s"\n' \
            "$PWD/f$i" "$mode" "$i" >> doc.yaml
        [ "$fallback" = y ] && want="$want
Invalid or no mode setted for $PWD/f$i, using default."
        want="$want
File written from YAML config: $PWD/f$i"
        i=$((i + 1))
    done <<'CASES'
0600|600|n
0755|755|n
04755|755|n
755|363|n
0x8001ed|4755|n
0|0|n
000|0|n
|644|y
abc|644|y
CASES
    umask $mask
    run_brindle -apply -config doc.yaml
    umask 022
    expect_status 0
    expect_log "$want
$tail"
    i=0
    for expect in 600 755 755 363 4755 0 0 644 644; do
        expect_eq "$(mode_of "f$i") $(contents_of "f$i")" "$expect body $i|" "f$i under umask $mask"
        i=$((i + 1))
    done
    rm -f f*
done

begin "contents byte for byte; links, empty directories and other owners replaced"
printf 'target' > target && ln -s "$PWD/target" link
mkdir emptydir
printf 'theirs' > owned && chown 65534:65534 owned
cat > doc.yaml <<'EOF2'
storage:
  files:
    - path: RUN/plain
      mode: "0644"
      contents:
        inline: "# not uncommented\n  kept as is  \n"
    - path: RUN/empty
      mode: "0640"
      contents:
        inline: ""
    - path: RUN/link
      mode: "0644"
      contents:
        inline: via link
    - path: RUN/emptydir
      mode: "0644"
      contents:
        inline: was a directory
    - path: RUN/owned
      mode: "0644"
      contents:
        inline: mine
    - path: RUN/twice
      mode: "0600"
      contents:
        inline: first
    - path: RUN/twice
      mode: "0640"
      contents:
        inline: second
EOF2
sed -i "s#RUN#$PWD#" doc.yaml
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(contents_of plain)" "# not uncommented
  kept as is  
|" "plain"
expect_eq "$(contents_of empty) $(mode_of empty)" "| 640" "empty"
[ -L link ] && fail "link not replaced"
expect_eq "$(contents_of link) $(contents_of target)" "via link| target|" "link and its target"
expect_eq "$(contents_of emptydir)" "was a directory|" "file in place of the empty directory"
expect_eq "$(stat -c %U owned) $(contents_of owned)" "root mine|" "owner"
expect_eq "$(contents_of twice) $(mode_of twice)" "second| 640" "later entry wins"
expect_eq "$(tree)" "./doc.yaml ./empty ./emptydir ./link ./owned ./plain ./target ./twice " "files"

begin "the proxy file is uncommented, other spellings of its path are not"
mkdir -p /etc/sysconfig
mount -t tmpfs tmpfs /etc/sysconfig
cat > doc.yaml <<'EOF2'
storage:
  files:
    - path: /etc/sysconfig/proxy
      mode: "0644"
      contents:
        inline: "PROXY_ENABLED=\"yes\"\n  # HTTP_PROXY=\"http://p:3128\"\n##NO_PROXY=x\r\n#\n"
    - path: /etc//sysconfig/other
      mode: "0644"
      contents:
        inline: "# stays\n"
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(contents_of /etc/sysconfig/proxy)" 'PROXY_ENABLED="yes"
 HTTP_PROXY="http://p:3128"
#NO_PROXY=x

|' "proxy file"
expect_eq "$(contents_of /etc/sysconfig/other)" "# stays
|" "other file"
sed -i 's#/etc//sysconfig/other#/etc//sysconfig/proxy#' doc.yaml
run_brindle -apply -config doc.yaml
expect_eq "$(contents_of /etc/sysconfig/proxy)" "# stays
|" "proxy file under another spelling"
umount /etc/sysconfig

begin "fatal failures name the path; the old file and the directory stay"
mkdir full && printf 'x' > full/x
printf 'old' > keep && chmod 640 keep
while IFS='|' read -r path fatal; do
    cat > doc.yaml <<EOF2
storage:
  files:
    - path: $path
      mode: "0644"
      contents:
        inline: new
    - path: $PWD/never
      mode: "0644"
      contents:
        inline: never
EOF2
    run_brindle -apply -config doc.yaml
    expect_status 1
    expect_eq "$(last_line)" "$fatal" "fatal line for $path"
done <<CASES
$PWD/missing/f|open $PWD/missing/f: no such file or directory
$PWD/full|open $PWD/full: is a directory
CASES
expect_eq "$(tree)" "./doc.yaml ./full ./full/x ./keep " "files"
# A directory entry for the missing parent avoids the failure.
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/missing
      mode: "0755"
  files:
    - path: $PWD/missing/f
      mode: "0644"
      contents:
        inline: new
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(contents_of missing/f)" "new|" "file below a created directory"

begin "a directive line inside the document is a load error, not a document cut short"
mkdir out
printf 'storage:\n  files:\n    - path: %s\n      mode: "0600"\n      contents:\n        inline: |\n          Port 22\r%%YAML 1.2\n          PermitRootLogin no\n    - path: %s\n      contents:\n        inline: |\n          second file\n' \
    "$PWD/out/sshd_config" "$PWD/out/second" > cr.yaml
printf 'variant: fcos\n%%TAG ! x\nstorage:\n  files:\n    - path: %s\n      contents:\n        inline: x\n' \
    "$PWD/out/third" > tag.yaml
for doc in cr.yaml tag.yaml; do
    run_brindle -apply -config $doc
    expect_status 1
    expect_eq "$(last_line)" "Error loading YAML file: yaml: line $([ $doc = cr.yaml ] && echo 9 || echo 3): did not find expected <document start>" "$doc"
done
expect_eq "$(ls -A out)" "" "files written"

begin "as an unprivileged user: permission denied, old file untouched"
mkdir -m 755 locked && printf 'old' > locked/f && chmod 666 locked/f
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/locked/f
      mode: "0644"
      contents:
        inline: new
EOF2
as_nobody "$BRINDLE" -apply -config doc.yaml 2>"$WORK/log"; STATUS=$?
expect_status 1
expect_eq "$(tail -n 1 "$WORK/log" | cut -d' ' -f3-)" "open $PWD/locked/f: permission denied" "fatal line"
expect_eq "$(tree locked) $(contents_of locked/f) $(mode_of locked/f)" "./f  old| 666" "locked"

begin "full disk and read-only mount: the old file survives a failed write"
mkdir small && mount -t tmpfs -o size=64k tmpfs small
printf 'old contents' > small/f && chmod 600 small/f
big=$(head -c 100000 /dev/zero | tr '\0' 'b')
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/small/f
      mode: "0644"
      contents:
        inline: $big
EOF2
run_brindle -apply -config doc.yaml
expect_status 1
expect_eq "$(last_line)" "write $PWD/small/f: no space left on device" "fatal line"
expect_eq "$(tree small) $(contents_of small/f) $(mode_of small/f)" "./f  old contents| 600" "full disk"
mount -o remount,ro small
sed -i 's/inline: b*/inline: short/' doc.yaml
run_brindle -apply -config doc.yaml
expect_status 1
expect_eq "$(last_line)" "open $PWD/small/f: read-only file system" "fatal line"
expect_eq "$(contents_of small/f)" "old contents|" "read-only mount"
umount small

finish
