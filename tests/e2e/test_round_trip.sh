#!/usr/bin/env bash
# Backup, then apply of the dated document onto an emptied tree, then compare: what the
# dated document promises comes back, modes included, and compare then finds nothing.
source "$(dirname "$0")/lib.sh"

echo "VARIANT_ID=debian" | host_file /etc/os-release
fake_systemctl <<'EOF2'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF2

contents_of() { cat "$1"; printf '|'; }
mode_of() { stat -c %a "$1"; }
dated=$(date +%F)-testhost.yaml

begin "a file with no permission bits comes back with none"
printf 'root:*:19000:0:99999:7:::\n' > shadow && chmod 000 shadow
printf 'storage:\n  files:\n    - path: %s\n' "$PWD/shadow" > doc.yaml
run_brindle -backup -config doc.yaml
expect_status 0
grep -q '^          mode: "00"$' "$dated" || fail "captured mode is not \"00\""
rm shadow
run_brindle -apply -config "$dated"
expect_status 0
expect_log "Restoring system from: $dated
Restoring directories...
Restoring configs...
File written from YAML config: $PWD/shadow
Config file applied: $dated"
expect_eq "$(mode_of shadow) $(contents_of shadow)" "0 root:*:19000:0:99999:7:::
|" "the file applied"

begin "a small tree: backup, apply onto the emptied tree, compare finds nothing"
mkdir tree
printf 'none\n' > tree/none && chmod 000 tree/none
printf 'private\n' > tree/private && chmod 600 tree/private
printf '#!/bin/sh\necho hi\n' > tree/script && chmod 755 tree/script
# Already in the canonical form that YAML-named files are captured in, so it comes back
# byte for byte.
printf 'enabled: "yes"\nname: demo\nports:\n    - 80\n    - 443\n' > tree/app.yaml
# Comments dropped, keys ordered, numbers in decimal: what comes back is the re-encoded text.
printf '# service\nport: 0x1F\nname: demo\n' > tree/other.yml
# One leading blank line comes back as it was.
printf '\nfirst line after a blank one\n' > tree/blank
# So do longer runs.
printf '\n\n\n  indented\n' > tree/blanks
files="none private script app.yaml other.yml blank blanks"
{
    printf 'storage:\n  directories:\n    - path: %s\n  files:\n' "$PWD/tree"
    for f in $files; do printf '    - path: %s\n' "$PWD/tree/$f"; done
} > doc.yaml
run_brindle -backup -config doc.yaml
expect_status 0
modes_before=$(for f in $files; do mode_of "tree/$f"; done)
rm -rf tree
# Captured directories carry their path alone, so the tree comes back with the default mode.
run_brindle -apply -config "$dated"
expect_status 0
want="Restoring system from: $dated
Restoring directories...
Invalid or no mode setted for $PWD/tree, using default.
Directory does not exist, creating: $PWD/tree
Restoring configs..."
for f in $files; do want="$want
File written from YAML config: $PWD/tree/$f"; done
expect_log "$want
Config file applied: $dated"
expect_eq "$(ls -A tree | sort | tr '\n' ' ')" "app.yaml blank blanks none other.yml private script " \
    "the files applied"
expect_eq "$(mode_of tree) $(for f in $files; do mode_of "tree/$f"; done)" "755 $modes_before" "modes"
expect_file tree/none 'none
'
expect_file tree/private 'private
'
expect_file tree/script '#!/bin/sh
echo hi
'
expect_file tree/app.yaml 'enabled: "yes"
name: demo
ports:
    - 80
    - 443
'
expect_file tree/other.yml 'name: demo
port: 31
'
expect_file tree/blank '
first line after a blank one
'
expect_file tree/blanks '


  indented
'
run_brindle -compare -config "$dated"
expect_status 0
expect_out ""
want="Comparing system with: $dated"
for f in $files; do want="$want
Configs are identical: $PWD/tree/$f"; done
expect_log "$want
End of configs comparsion."

begin "generated files come back byte for byte: leading blank runs, CRLF, NUL, invalid UTF-8"
# Every lead before every body: runs of space, tab, form feed, CR and LF (the texts a
# literal block's header once swallowed a line of), CRLF lines, NUL, bytes that are not
# UTF-8, trailing blanks and trailing empty lines.
leads=('' '\n' '\n\n' '\n\n\n' ' \n' '  \n\n' '\t\n' '\f\n' '\r\n' '\r' ' ' '\t' '\n ' '\n\t'
       '\v\n' '\n\r\n' ' \t\f\r\n\n')
bodies=('# c' 'key = value\n' 'foo \nbar\n' 'a\r\nb\r\n' 'x\0y\n' '\377\376\n' 'tail  \n\n'
        '' '\n' 'caf\303\251\n' 'line\n\n\n' '  indented\n\tx\n' '\n')
mkdir gen
{
    printf 'storage:\n  files:\n'
    n=0
    for l in "${leads[@]}"; do
        for b in "${bodies[@]}"; do
            printf "$l$b" > "gen/f$n"
            printf '    - path: %s\n' "$PWD/gen/f$n"
            n=$((n + 1))
        done
    done
} > doc.yaml
cp -a gen want
run_brindle -backup -config doc.yaml
expect_status 0
rm -rf gen && mkdir gen
run_brindle -apply -config "$dated"
expect_status 0
changed=$(diff -r want gen 2>&1)
expect_eq "$changed" "" "files that came back changed"
run_brindle -compare -config "$dated"
expect_status 0
expect_out ""

finish
