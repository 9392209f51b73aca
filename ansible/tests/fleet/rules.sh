#!/usr/bin/env bash
# Runs rules.py (brindle-plan against apply with the real binary, on the rule tables) inside private
# mount and UTS namespaces: /etc is an overlay and the scratch folder a tmpfs, both gone with
# the namespace, and a stand-in systemctl comes first on PATH.
#   bash rules.sh BRINDLE_BINARY
set -euo pipefail

source "$(dirname "$0")/need_namespaces.sh" "rules check"
BIN=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-rules.XXXXXX")
trap 'rm -rf "$work"' EXIT

unshare -m -u --propagation private /bin/bash -c '
    set -e
    work=$1
    mount -t tmpfs -o mode=0700 rules "$work"
    mkdir -p "$work/etc/upper" "$work/etc/work" "$work/bin" "$work/scratch"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc/upper,workdir=$work/etc/work" /etc
    printf "#!/bin/sh\nexit 0\n" >"$work/bin/systemctl"
    chmod 0755 "$work/bin/systemctl"
    hostname brindle-rules
    PATH=$work/bin:$PATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$2/rules.py" "$3" "$work/scratch"
' sh "$work" "$here" "$BIN"
