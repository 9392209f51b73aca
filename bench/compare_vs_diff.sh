#!/usr/bin/env bash
# Whole-process timing of `brindle -compare` against GNU `diff -u` on the same pair of files.
#
#   bash bench/compare_vs_diff.sh [BRINDLE] [RUNS]
#
# For each pair the host file is listed in a document whose inline contents are the other
# file, so the document is about the size of the file. Each tool runs RUNS times (default 3);
# the best wall time, the best processor time (user + system, steadier on a shared machine)
# and the largest peak memory are reported, with the targets:
#   scattered: two 1,000,000-line files differing in 100 scattered lines
#              (time at most 1.5 x diff's; peak memory at most 3 x (host file + document))
#   disjoint:  two 20,000-line files with no line in common (within 10 s and 512 MB)
#   near-disjoint: the same with one line in common (no shortcut applies)
# Only files under a fresh temporary folder are read or written.
set -euo pipefail

BRINDLE=$(readlink -f "${1:-$(dirname "$0")/../build-release/brindle}")
RUNS=${2:-3}
[ -x "$BRINDLE" ] || { echo "no binary at $BRINDLE" >&2; exit 1; }
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "needs $TIME (Debian package time)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/brindle-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# gen LINES PREFIX [CHANGES] [COMMON_LINE]: config-like lines; CHANGES lines spread over the
# file get another text; COMMON_LINE (a line number) is written with the prefix "setting".
gen() {
    awk -v n="$1" -v p="$2" -v ch="${3:-0}" -v common="${4:--1}" 'BEGIN {
        srand(42)
        if (ch > 0) { step = int(n / ch); for (c = 0; c < ch; c++) mark[c * step + int(rand() * step)] = 1 }
        for (i = 0; i < n; i++) {
            pre = (i in mark) ? "changed" : (i == common ? "setting" : p)
            printf "%s_%07d = value %d for component %d\n", pre, i, (i * 7919) % 100003, i % 97
        }
    }'
}

# document HOSTFILE INLINEFILE > doc.yaml
document() {
    printf 'storage:\n  files:\n    - path: %s\n      contents:\n        inline: |\n' "$1"
    sed 's/^/          /' "$2"
}

# measure NAME CMD...: best wall and processor seconds, largest peak RSS (KiB) over RUNS runs.
measure() {
    local name=$1 wall="" cpu="" peak=0 e u s m c
    shift
    for _ in $(seq "$RUNS"); do
        "$TIME" -f '%e %U %S %M' -o "$WORK/t" "$@" >/dev/null 2>"$WORK/err" || [ $? = 1 ]
        read -r e u s m < <(tail -n 1 "$WORK/t")
        c=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
        if [ -z "$wall" ] || awk -v a="$e" -v b="$wall" 'BEGIN { exit !(a < b) }'; then wall=$e; fi
        if [ -z "$cpu" ] || awk -v a="$c" -v b="$cpu" 'BEGIN { exit !(a < b) }'; then cpu=$c; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    eval "${name}_wall=$wall ${name}_cpu=$cpu ${name}_rss=$peak"
}

run_pair() {
    local label=$1 host=$2 inl=$3
    document "$WORK/$host" "$inl" > doc.yaml
    measure brindle "$BRINDLE" -compare -config doc.yaml
    measure diff diff -u "$host" "$inl"
    local hsize dsize
    hsize=$(stat -c %s "$host")
    dsize=$(stat -c %s doc.yaml)
    awk -v l="$label" -v bw="$brindle_wall" -v bc="$brindle_cpu" -v br="$brindle_rss" \
        -v dw="$diff_wall" -v dc="$diff_cpu" -v dr="$diff_rss" -v hs="$hsize" -v ds="$dsize" 'BEGIN {
        base = (hs + ds) / 1024
        printf "%s (host file + document = %.1f MB)\n", l, base / 1024
        printf "  brindle -compare: %6.2f s wall %6.2f s cpu %7.1f MB peak (%.2f x files)\n", bw, bc, br / 1024, br / base
        printf "  diff -u:          %6.2f s wall %6.2f s cpu %7.1f MB peak\n", dw, dc, dr / 1024
        printf "  brindle / diff:   x%.2f wall, x%.2f cpu\n", (dw > 0 ? bw / dw : 0), (dc > 0 ? bc / dc : 0)
    }'
    grep -v -e 'Comparing system with' -e 'End of configs' "$WORK/err" >&2 || true
}

gen 1000000 setting > scattered.host
gen 1000000 setting 100 > scattered.inline
gen 20000 alpha > disjoint.host
gen 20000 beta > disjoint.inline
gen 20000 alpha 0 10000 > near.host
gen 20000 beta 0 10000 > near.inline

echo "brindle: $BRINDLE; best of $RUNS runs"
run_pair scattered scattered.host scattered.inline
run_pair disjoint disjoint.host disjoint.inline
run_pair near-disjoint near.host near.inline
