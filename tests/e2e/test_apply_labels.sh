#!/usr/bin/env bash
# SELinux labels and access lists: a replaced file and its safety copy keep them, new files
# and directories get their path's label from the file contexts, and backup treats a file
# with named entries in its access list as private. Labels are extended attributes that
# root can set without an SELinux kernel, so this runs on any host with xattrs.
source "$(dirname "$0")/lib.sh"

command -v setfacl >/dev/null && command -v getfattr >/dev/null \
    || skip "needs setfacl and getfattr (Debian packages acl and attr)"
probe=$WORK/probe
: > "$probe"
setfattr -n security.selinux -v system_u:object_r:etc_t:s0 "$probe" 2>/dev/null \
    && setfacl -m u:nobody:r "$probe" 2>/dev/null \
    || skip "the file system under $WORK takes no security labels or access lists"

label_of() { getfattr --absolute-names --only-values -n security.selinux "$1" 2>/dev/null | tr -d '\0'; }
acl_of() { getfacl -cp "$1" 2>/dev/null | grep -v '^$' | tr '\n' ' '; }
shadow=system_u:object_r:shadow_t:s0

begin "a replaced file keeps its label and access list; so does its safety copy"
printf 'root:*:1::::::\n' > shadow && chmod 640 shadow
setfattr -n security.selinux -v "$shadow" shadow
setfacl -m u:nobody:r shadow
cat > doc.yaml <<EOF2
storage:
  files:
    - path: $PWD/shadow
      mode: "0600"
      overwrite: true
      contents:
        inline: |
          root:!:1::::::
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_file shadow 'root:!:1::::::
'
expect_eq "$(label_of shadow)" "$shadow" "label of the new file"
# The mask follows the mode's group bits, as chmod makes it; the named entry stays.
expect_eq "$(acl_of shadow)" "user::rw- user:nobody:r--	#effective:--- group::r--	#effective:--- mask::--- other::--- " \
    "access list of the new file"
copy=$(ls shadow-*.bak)
expect_file "$copy" 'root:*:1::::::
'
expect_eq "$(label_of "$copy")" "$shadow" "label of the safety copy"
expect_eq "$(acl_of "$copy")" "user::rw- user:nobody:r-- group::r-- mask::r-- other::--- " \
    "access list of the safety copy"
expect_eq "$(stat -c %a shadow "$copy" | tr '\n' ' ')" "600 640 " "modes"
# A file without either gets none.
printf 'plain\n' > plain
printf 'storage:\n  files:\n    - path: %s\n      contents:\n        inline: new\n' "$PWD/plain" > doc.yaml
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(label_of plain)|$(getfattr --absolute-names -d -m - plain 2>/dev/null)" "|" "attributes of a plain file"

begin "new files and directories get their path's label; without a policy, none and no message"
if ! grep -q BRINDLE_TEST_FILE_CONTEXTS "$BRINDLE"; then
    echo "this binary has no test seam for a file-contexts file: its lookups are left untried"
else
    mkdir old && printf 'x\n' > old/inside
    cat > file_contexts <<EOF2
$PWD(/.*)?	system_u:object_r:default_t:s0
$PWD/app(/.*)?	system_u:object_r:etc_t:s0
$PWD/app/secret	--	$shadow
$PWD/old	-d	system_u:object_r:var_lib_t:s0
EOF2
    cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/app/sub
    - path: $PWD/old
      overwrite: true
  files:
    - path: $PWD/app/secret
      mode: "0600"
      contents:
        inline: s
    - path: $PWD/app/conf
      contents:
        inline: c
    - path: $PWD/plain
      contents:
        inline: p
EOF2
    : > plain  # there already, with no label: it gets its path's
    BRINDLE_TEST_FILE_CONTEXTS=$PWD/file_contexts run_brindle -apply -config doc.yaml
    expect_status 0
    expect_eq "$(for p in app app/sub app/secret app/conf old plain; do printf '%s=%s ' $p "$(label_of $p)"; done)" \
        "app=system_u:object_r:etc_t:s0 app/sub=system_u:object_r:etc_t:s0 app/secret=$shadow app/conf=system_u:object_r:etc_t:s0 old=system_u:object_r:var_lib_t:s0 plain=system_u:object_r:default_t:s0 " \
        "labels"
    # A policy that cannot be read: nothing labelled, nothing said.
    rm -rf app old plain
    printf 'not a file contexts line\n' > file_contexts
    BRINDLE_TEST_FILE_CONTEXTS=$PWD/file_contexts run_brindle -apply -config doc.yaml
    expect_status 0
    expect_eq "$(printf '%s\n' "$LOG" | grep -vc -e '^Restoring' -e '^Invalid or no mode' -e '^Directory' -e '^File written' -e '^Config file applied')" 0 \
        "lines beyond the normal ones"
    expect_eq "$(label_of app)$(label_of app/secret)" "" "labels without a policy"
fi

begin "backup: a file whose access list names a user makes the dated document owner-only"
printf 'public\n' > f && chmod 644 f
printf 'storage:\n  files:\n    - path: %s\n' "$PWD/f" > doc.yaml
fake_systemctl <<'EOF2'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF2
echo "VARIANT_ID=debian" | host_file /etc/os-release
run_brindle -backup -config doc.yaml
expect_status 0
expect_eq "$(stat -c %a ./*-testhost.yaml)" 644 "with a plain 0644 file"
rm ./*-testhost.yaml
setfacl -m u:nobody:--- f
run_brindle -backup -config doc.yaml
expect_status 0
expect_eq "$(stat -c %a ./*-testhost.yaml)" 600 "with user:nobody:--- on a 0644 file"

finish
