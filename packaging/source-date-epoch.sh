#!/usr/bin/env bash
# Prints the time, in seconds since the epoch, that the release files carry: the given
# SOURCE_DATE_EPOCH; else the last commit's time in a clone; else, in a source export made
# by git archive, the commit time git wrote into packaging/source-date. Anything else
# (a copy without either) fails with a message rather than dating every file from nothing.
# Usage: packaging/source-date-epoch.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    date=$SOURCE_DATE_EPOCH
    from="SOURCE_DATE_EPOCH"
# Only a clone whose top is this tree: an export unpacked inside another repository must
# not take that repository's commit.
elif top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$root" ]; then
    date=$(git -C "$root" log -1 --format=%ct)
    from="the last commit"
else
    date=$(cat "$root/packaging/source-date" 2>/dev/null || true)
    from="packaging/source-date"
fi
if ! [[ $date =~ ^[0-9]+$ ]]; then
    echo "cannot date the release files: $from gives '$date'. Build from a git clone, from an" \
        "export made by git archive (which fills in packaging/source-date), or set" \
        "SOURCE_DATE_EPOCH to the source's date in seconds since the epoch." >&2
    exit 1
fi
echo "$date"
