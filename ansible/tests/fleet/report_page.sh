#!/usr/bin/env bash
# Opens the drift report's HTML page in headless Chromium: the page's text after its script
# ran (sorted by state, from the address) and a screenshot, then checks the rows.
#   bash report_page.sh PAGE OUT_FOLDER
# Exit status 77: no chromium here; it says why.
set -euo pipefail

chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
    echo "skipped: chromium is not installed (Debian package chromium)" >&2
    exit 77
fi
page=$(readlink -f "$1")
out=$2
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d "${TMPDIR:-/tmp}/brindle-chromium.XXXXXX")
trap 'rm -rf "$profile"' EXIT
# No network, no background services, a profile of its own; root needs --no-sandbox.
# shellcheck disable=SC2054  # the comma is the window size's own
flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
       --disable-background-networking --disable-component-update --disable-sync
       --user-data-dir="$profile" --window-size=1200,800)
run() { timeout 120 "$chromium" "${flags[@]}" "$@" 2>>"$out/chromium.log"; }
run --dump-dom "file://$page#sort=state" >"$out/page.html"
run --screenshot="$out/page.png" "file://$page"
/usr/bin/python3 "$here/check_page.py" "$page" "$out/page.html" "$out/page.png"
