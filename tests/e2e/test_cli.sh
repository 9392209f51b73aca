#!/usr/bin/env bash
# The front end: flags, help, usage errors, the default document and action choice.
source "$(dirname "$0")/lib.sh"

usage="Usage of $BRINDLE:
  -apply
    	Restore from yaml to current system
  -backup
    	Backup current system to yaml file
  -compare
    	Compare current system with yaml file
  -config string
    	Source configuration YAML file path"

begin "help with one or two hyphens, with or without a value"
for arg in -h --h -help --help -h=x -help=false; do
    run_brindle $arg
    expect_status 0
    expect_eq "$RAWLOG" "$usage" "usage for $arg"
done

begin "command-line errors: message, usage, status 2, nothing logged"
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run_brindle $args
    expect_status 2
    expect_eq "$RAWLOG" "$message
$usage" "stderr for $args"
done <<'CASES'
-x|flag provided but not defined: -x
--nope=1|flag provided but not defined: -nope
---x|bad flag syntax: ---x
-=x|bad flag syntax: -=x
-backup=maybe|invalid boolean value "maybe" for -backup: parse error
-apply=|invalid boolean value "" for -apply: parse error
-config|flag needs an argument: -config
-backup -config|flag needs an argument: -config
CASES

begin "no arguments: default document named by host name, no action"
run_brindle
expect_status 0
expect_log "No config flag provided, using default config file named by hostname.
Error loading YAML file: open testhost.yaml: no such file or directory
No action provided. See help -h for usage."

begin "no action with a loadable document"
echo 'variant: fcos' > site.yaml
run_brindle -config site.yaml
expect_status 0
expect_log "No action provided. See help -h for usage."

begin "-config takes the next argument even when it looks like a flag"
run_brindle -config -backup
expect_status 0
expect_log "Error loading YAML file: open -backup: no such file or directory
No action provided. See help -h for usage."

begin "an action on a document that cannot be loaded is fatal and writes nothing"
for action in -backup -apply -compare; do
    run_brindle $action -config missing.yaml
    expect_status 1
    expect_log "Error loading YAML file: open missing.yaml: no such file or directory"
    expect_eq "$(ls)" "" "files left by $action"
done

begin "flag values: boolean forms, -- and - end the flags, last value wins"
echo '{}' > site.yaml
while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    run_brindle -config=site.yaml $args
    expect_status 0
    expect_eq "$(printf '%s\n' "$LOG" | head -n 1)" "$want" "first line for: $args"
done <<'CASES'
-compare|Comparing system with: site.yaml
-apply=false -compare|Comparing system with: site.yaml
-compare=0 --compare=T|Comparing system with: site.yaml
-compare -compare=False|No action provided. See help -h for usage.
-- -compare|No action provided. See help -h for usage.
- -compare|No action provided. See help -h for usage.
x -compare|No action provided. See help -h for usage.
-compare=true -apply=1|Restoring system from: site.yaml
CASES

begin "backup runs alone from the default document and writes the dated document"
echo "VARIANT_ID=debian" | host_file /etc/os-release
fake_systemctl <<'EOF'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF
printf 'variant: fcos\nversion: 1.4.0\n' > testhost.yaml
before=$(date +%Y-%m-%d)
run_brindle -compare -apply -backup
dated=$(ls ./*-testhost.yaml | cut -c3-)
case "$dated" in
    "$before-testhost.yaml" | "$(date +%Y-%m-%d)-testhost.yaml") ;;
    *) fail "dated name: $dated" ;;
esac
expect_status 0
expect_log "No config flag provided, using default config file named by hostname.
Backing up system to: testhost.yaml
Backing up kernel arguments ...
Error opening kernel arguments files, filling with default values from source config.
Backing up directories...
Backing up configs...
Backing up unit conditions ...
Resulting YAML file: $dated"
expect_out ""
expect_file "$dated" "variant: fcos
version: 1.4.0
passwd:
    users: []
kernel_arguments:
    should_exist: []
    should_not_exist: []
storage:
    directories: []
    files: []
systemd:
    units: []
"

begin "a dated document that cannot be written is fatal and nothing follows"
echo '{}' > site.yaml
dated="$(date +%Y-%m-%d)-testhost.yaml"
mkdir "$dated"
run_brindle -backup -config site.yaml
expect_status 1
expect_eq "$(printf '%s\n' "$LOG" | tail -n 2)" "Backing up unit conditions ...
Error writing YAML file: open $dated: is a directory" "last lines"

begin "compare and apply banners over an empty document"
echo '{}' > site.yaml
run_brindle -config site.yaml -compare
expect_status 0
expect_log "Comparing system with: site.yaml
End of configs comparsion."
run_brindle -config site.yaml -apply
expect_status 0
expect_log "Restoring system from: site.yaml
Restoring directories...
Restoring configs...
Config file applied: site.yaml"

begin "a document that is no regular file, or too large for memory, is a load error"
mkfifo pipe.yaml
for config in /dev/zero pipe.yaml; do
    run_brindle -config "$config" -apply
    expect_status 1
    expect_log "Error loading YAML file: open $config: not a regular file"
done
# A sanitizer's allocator cannot run under an address-space limit.
if ! ldd "$BRINDLE" 2>/dev/null | grep -q 'libasan'; then
    truncate -s 5G big.yaml
    OUT=$( (ulimit -v 1000000; exec "$BRINDLE" -config big.yaml -apply) 2>&1; echo "~$?")
    STATUS=${OUT##*~}
    RAWLOG=${OUT%~*}
    RAWLOG=${RAWLOG%$'\n'}
    strip_log
    expect_status 1
    expect_log "Error loading YAML file: read big.yaml: cannot allocate memory"
    rm -f big.yaml
fi

finish
