#!/usr/bin/env bash
# Whole-process timing and peak memory of backup against tar.
#
# Backs up a document listing FILES files of about 20 KB each (200 MB at the default) and
# compares it with `tar -cf` of the same files into an archive file, timed in the same
# run, alternating the two, ROUNDS times each; the medians are compared. Backup writes its
# dated document flushed to disk; tar does not flush, so `tar -cf` followed by `sync` is
# shown as well. A fake systemctl first on PATH answers the unit listing.
#
#   bench/backup_vs_tar.sh [path/to/brindle]
#
# Environment: FILES (10000), ROUNDS (3), BENCH_DIR (default /var/tmp), MAX_RATIO (2),
# MAX_MEMORY_RATIO (3). Exits 1 when backup takes more than MAX_RATIO times tar's median
# time or its peak resident memory exceeds MAX_MEMORY_RATIO times the captured contents.
# Only reads the host's files; everything it writes is under a fresh directory in BENCH_DIR.
set -euo pipefail

BRINDLE=$(readlink -f "${1:-build/brindle}")
FILES=${FILES:-10000}
ROUNDS=${ROUNDS:-3}
MAX_RATIO=${MAX_RATIO:-2}
MAX_MEMORY_RATIO=${MAX_MEMORY_RATIO:-3}
BENCH_DIR=${BENCH_DIR:-/var/tmp}

T=$(mktemp -d "$BENCH_DIR/brindle-bench.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$T"' EXIT

# The files, in 100 directories, and a document listing each of them.
BYTES=$(python3 - "$T" "$FILES" <<'PY'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
src = os.path.join(work, "src")
dirs, total = 100, 0
for d in range(dirs):
    os.makedirs(os.path.join(src, "d%03d" % d))
with open(os.path.join(work, "doc.yaml"), "w") as doc:
    doc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  files:\n")
    for i in range(count):
        path = os.path.join(src, "d%03d/f%05d.conf" % (i % dirs, i))
        lines, size, n = [], 0, 0
        while size < 20000:
            line = "setting_%05d_%04d = value %d for file %d, some text to fill\n" % (
                i, n, (i * 7919 + n) % 100003, i)
            lines.append(line)
            size += len(line)
            n += 1
        with open(path, "w") as f:
            f.write("".join(lines))
        total += size
        doc.write("    - path: %s\n" % path)
print(total)
PY
)

mkdir "$T/bin" "$T/run"
printf '#!/bin/sh\necho "UNIT LOAD ACTIVE SUB DESCRIPTION"\n' > "$T/bin/systemctl"
chmod 755 "$T/bin/systemctl"

# Runs a command under /usr/bin/time; prints "seconds peak-KiB cpu-seconds".
measure() {
    /usr/bin/time -f '%e %M %U %S' -o "$T/time" "$@" >/dev/null 2>"$T/stderr" || {
        cat "$T/stderr" >&2
        exit 1
    }
    awk '{print $1, $2, $3 + $4}' "$T/time"
}

run_backup() {
    rm -f "$T"/run/*.yaml
    (cd "$T/run" && PATH="$T/bin:$PATH" measure "$BRINDLE" -backup -config "$T/doc.yaml")
}
run_tar() { rm -f "$T/files.tar"; measure tar -cf "$T/files.tar" -C "$T/src" .; }
run_tar_sync() { rm -f "$T/files.tar"; measure sh -c "tar -cf '$T/files.tar' -C '$T/src' . && sync"; }

# Warm the page cache for both sides alike.
run_tar >/dev/null
run_backup >/dev/null

backup_times=() tar_times=() tar_sync_times=() backup_cpu=() tar_cpu=() peak=0
for _ in $(seq "$ROUNDS"); do
    read -r secs kib cpu < <(run_tar); tar_times+=("$secs"); tar_cpu+=("$cpu")
    read -r secs kib cpu < <(run_backup); backup_times+=("$secs"); backup_cpu+=("$cpu")
    if (( kib > peak )); then peak=$kib; fi
    read -r secs kib cpu < <(run_tar_sync); tar_sync_times+=("$secs")
done
DATED=$(ls "$T"/run/*.yaml)
[ "$(grep -c '^        - path: ' "$DATED")" = "$FILES" ] || { echo "dated document incomplete" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
B=$(median "${backup_times[@]}")
TT=$(median "${tar_times[@]}")
TS=$(median "${tar_sync_times[@]}")
BC=$(median "${backup_cpu[@]}")
TC=$(median "${tar_cpu[@]}")

python3 - "$FILES" "$BYTES" "$B" "$TT" "$TS" "$peak" "$MAX_RATIO" "$MAX_MEMORY_RATIO" \
    "$(stat -c %s "$DATED")" "$BC" "$TC" <<'PY'
import sys
files, contents, b, t, ts, peak_kib, max_ratio, max_mem, dated, bc, tc = sys.argv[1:]
files, contents, peak = int(files), int(contents), int(peak_kib) * 1024
b, t, ts = float(b), float(t), float(ts)
ratio = b / t if t > 0 else float("inf")
mem_ratio = peak / contents
print("files:            %d, %.1f MB of contents" % (files, contents / 1e6))
print("dated document:   %.1f MB" % (int(dated) / 1e6))
print("backup:           %.2f s (median)" % b)
print("tar -cf:          %.2f s (median)" % t)
print("tar -cf && sync:  %.2f s (median)" % ts)
print("backup / tar:     %.2f (target <= %s)" % (ratio, max_ratio))
print("CPU time:         backup %.2f s, tar %.2f s (user + system, median)" % (float(bc), float(tc)))
print("peak memory:      %.1f MB = %.2f x contents (target <= %s)" % (peak / 1e6, mem_ratio, max_mem))
sys.exit(0 if ratio <= float(max_ratio) and mem_ratio <= float(max_mem) else 1)
PY
