#!/usr/bin/env bash
# Whole-process timing of apply against tar.
#
# Applies a document of FILES files of about 20 KB (in 100 directories) and compares it with
# extracting the same files with `tar -xf` into the same tree followed by `sync`. Apply
# flushes every file and directory as it goes; to show what that costs, apply is also
# timed with fsync, fdatasync and syncfs made no-ops through LD_PRELOAD.
#
#   bench/apply_vs_tar.sh [path/to/brindle]
#
# Environment: FILES (10000), ROUNDS (3), BENCH_DIR (a directory on the disk to measure,
# default /var/tmp), MAX_RATIO (5), OVERWRITE (0; 1 marks every file for overwrite and
# applies over the files already in place, so every file also gets a safety copy). Exits 1 when the median apply/tar ratio exceeds
# MAX_RATIO. Needs python3, tar and a C compiler.
set -euo pipefail

BRINDLE=$(readlink -f "${1:-build/brindle}")
FILES=${FILES:-10000}
ROUNDS=${ROUNDS:-3}
MAX_RATIO=${MAX_RATIO:-5}
BENCH_DIR=${BENCH_DIR:-/var/tmp}

T=$(mktemp -d "$BENCH_DIR/brindle-bench.XXXXXX")
trap 'rm -rf "$T"' EXIT
DST=$T/dst

# The same files as a tar archive and as a document.
OVERWRITE=${OVERWRITE:-0}
python3 - "$T" "$DST" "$FILES" "$OVERWRITE" <<'PY'
import os, sys
work, dst, count, overwrite = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
src = os.path.join(work, "src")
dirs = 100
with open(os.path.join(work, "doc.yaml"), "w") as doc:
    doc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  directories:\n")
    for d in range(dirs):
        os.makedirs(os.path.join(src, "d%03d" % d))
        doc.write('    - path: %s/d%03d\n      mode: "0755"\n' % (dst, d))
    doc.write("  files:\n")
    for i in range(count):
        rel = "d%03d/f%05d.conf" % (i % dirs, i)
        lines, size, n = [], 0, 0
        while size < 20000:
            line = "setting_%05d_%04d = value %d for file %d, some text to fill\n" % (i, n, (i * 7919 + n) % 100003, i)
            lines.append(line)
            size += len(line)
            n += 1
        text = "".join(lines)
        with open(os.path.join(src, rel), "w") as f:
            f.write(text)
        doc.write('    - path: %s/%s\n      mode: "0644"\n' % (dst, rel))
        if overwrite:
            doc.write('      overwrite: true\n')
        doc.write('      contents:\n        inline: |\n')
        doc.write("".join("          " + l for l in lines))
PY
tar -cf "$T/files.tar" -C "$T/src" .
rm -rf "$T/src"

cat > "$T/nofsync.c" <<'C'
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
int syncfs(int fd) { (void)fd; return 0; }
C
cc -shared -fPIC -O2 -o "$T/nofsync.so" "$T/nofsync.c"

now() { echo "$EPOCHREALTIME"; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }

fresh() {
    rm -rf "$DST"
    sync
}

time_tar() {
    fresh
    mkdir "$DST"
    local t0 t1
    t0=$(now)
    tar -xf "$T/files.tar" -C "$DST"
    sync
    t1=$(now)
    elapsed "$t0" "$t1"
}

time_apply() {  # $1: extra environment, such as LD_PRELOAD=...
    fresh
    if [ "$OVERWRITE" = 1 ]; then
        mkdir "$DST" && tar -xf "$T/files.tar" -C "$DST" && sync
    fi
    local t0 t1
    t0=$(now)
    env ${1:+"$1"} "$BRINDLE" -apply -config "$T/doc.yaml" 2>"$T/apply.log"
    t1=$(now)
    [ "$(tail -n 1 "$T/apply.log" | cut -d' ' -f3-)" = "Config file applied: $T/doc.yaml" ] || {
        echo "apply failed:" >&2
        tail -n 5 "$T/apply.log" >&2
        exit 2
    }
    elapsed "$t0" "$t1"
}

time_load() {  # loading the document only: no action flag
    local t0 t1
    t0=$(now)
    "$BRINDLE" -config "$T/doc.yaml" 2>/dev/null
    t1=$(now)
    elapsed "$t0" "$t1"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

tars=() applies=() nofsyncs=() loads=()
for round in $(seq "$ROUNDS"); do
    tars+=("$(time_tar)")
    applies+=("$(time_apply)")
    nofsyncs+=("$(time_apply "LD_PRELOAD=$T/nofsync.so")")
    loads+=("$(time_load)")
    echo "round $round: tar+sync ${tars[-1]}s, apply ${applies[-1]}s, apply without flushes ${nofsyncs[-1]}s"
done

tar_s=$(median "${tars[@]}")
apply_s=$(median "${applies[@]}")
nofsync_s=$(median "${nofsyncs[@]}")
load_s=$(median "${loads[@]}")
doc_mb=$(du -m "$T/doc.yaml" | cut -f1)
python3 - "$tar_s" "$apply_s" "$nofsync_s" "$MAX_RATIO" "$FILES" "$doc_mb" "$load_s" <<'PY'
import sys
tar, apply, nofsync, limit, files, mb, load = map(float, sys.argv[1:])
print(f"{int(files)} files, document {int(mb)} MB")
print(f"median tar -xf + sync      {tar:8.3f} s")
print(f"median apply               {apply:8.3f} s   ratio {apply / tar:.2f} (limit {limit:g})")
print(f"median apply, no flushes   {nofsync:8.3f} s   flushes cost {apply - nofsync:.3f} s "
      f"({(apply - nofsync) / apply * 100:.0f}% of apply)")
print(f"median loading the document {load:7.3f} s   (part of every apply)")
sys.exit(0 if apply / tar <= limit else 1)
PY
