#!/usr/bin/env bash
# Capture of YAML-named files through the real binary: re-encoded, or fatal when unreadable
# as YAML; other names are captured as they stand.
source "$(dirname "$0")/lib.sh"

echo "VARIANT_ID=debian" | host_file /etc/os-release
fake_systemctl <<'EOF2'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF2

begin "YAML-named files are re-encoded; other names are captured byte for byte"
text='b: 0x1F   # port
a: 1.0
'
for name in x.yaml .hidden.yml x.YAML x.yaml.orig x.conf; do printf '%s' "$text" > "$name"; done
{
    echo "storage:"
    echo "  files:"
    for name in x.yaml .hidden.yml x.YAML x.yaml.orig x.conf; do echo "    - path: $PWD/$name"; done
} > doc.yaml
run_brindle -backup -config doc.yaml
expect_status 0
reencoded="            inline: |
                a: 1
                b: 31"
plain="            inline: |
                b: 0x1F   # port
                a: 1.0"
expect_eq "$(grep -A2 'inline:' ./*-testhost.yaml)" "$reencoded
--
$reencoded
--
$plain
--
$plain
--
$plain" "captured texts"

begin "a YAML-named file the reader rejects ends the run before anything is written"
printf 'key: [unclosed\n' > bad.yaml
printf 'key: [unclosed\n' > bad.conf
printf 'storage:\n  files:\n    - path: %s\n    - path: %s\n' "$PWD/bad.conf" "$PWD/bad.yaml" > doc.yaml
run_brindle -backup -config doc.yaml
expect_status 1
expect_eq "$(printf '%s\n' "$LOG" | tail -n 2 | head -n 1)" "Config read and written: $PWD/bad.conf" "line before"
case "$(printf '%s\n' "$LOG" | tail -n 1)" in
    "Failed to format YAML: yaml: line "*) ;;
    *) fail "last line: $(printf '%s\n' "$LOG" | tail -n 1)" ;;
esac
expect_eq "$(ls ./*-testhost.yaml 2>/dev/null)" "" "dated document"

finish
