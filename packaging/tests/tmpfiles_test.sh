#!/usr/bin/env bash
# Runs the tmpfiles rule against a scratch root: it must never create /var/lib/brindle,
# must keep the directory and its mode, and must remove only what was last modified more
# than 90 days ago (reading an old document does not keep it).
# Usage: tmpfiles_test.sh [RULE_FILE]   (default: the rule of this source tree)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
rule=$(realpath "${1:-$here/../systemd/brindle.tmpfiles}")
root=$(mktemp -d "${TMPDIR:-/tmp}/brindle-tmpfiles.XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL tmpfiles: $*"; exit 1; }
run() { systemd-tmpfiles --root="$root" --create --clean --remove "$rule"; }

run
[ ! -e "$root/var/lib/brindle" ] || fail "the rule created /var/lib/brindle"

dir=$root/var/lib/brindle
mkdir -p "$root/var/lib" && mkdir -m 0700 "$dir"
touch -d '100 days ago' "$dir/2026-01-01-db1.yaml"
touch -m -d '100 days ago' "$dir/2026-01-02-db1.yaml" && touch -a "$dir/2026-01-02-db1.yaml"
touch -d '89 days ago' "$dir/2026-03-01-db1.yaml"
touch "$dir/today-db1.yaml"
run

[ -d "$dir" ] || fail "the directory was removed"
[ "$(stat -c %a "$dir")" = 700 ] || fail "the directory's mode changed to $(stat -c %a "$dir")"
left=$(cd "$dir" && ls | paste -sd' ' -)
[ "$left" = "2026-03-01-db1.yaml today-db1.yaml" ] || fail "left after cleaning: $left"
echo "ok   tmpfiles rule"
