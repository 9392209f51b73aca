#!/usr/bin/env bash
# The speed table: each piece of work timed as a whole process beside the tool a user would
# run instead, on data generated here, in alternating rounds; medians of wall time, CPU time
# (user + system) and peak resident memory, and the ratios taken in the same run.
#
#   bash bench/table.sh [-b BRINDLE] [-y YAML_EVENTS] [-n ROUNDS] [-r ROWS] [-d DIR] [-k]
#
#   -b  the binary to measure (default build-release/brindle)
#   -y  the libyaml event parser built from bench/yaml_events.c (default: next to -b)
#   -n  rounds per row, at least 1 (default 5); each round runs both tools, the order
#       alternating from one round to the next
#   -r  rows to run, comma-separated, by name or number (default all):
#       1 load       load a 100 MB document, no action        vs libyaml parsing it to events
#       2 compare    two 1,000,000-line files, 100 lines apart vs diff -u
#       3 comparetree 2,000 files of ~10 KB, 3 lines changed  vs diff -ru of the two trees
#       4 backup     10,000 files of 20 KB                    vs tar -cf into a file + sync
#       5 apply      the same files into an empty tree        vs tar -xf + sync
#       6 overwrite  the same files over existing ones marked overwrite (safety copies)
#                                                              vs tar -xf over the old tree + sync
#     The second shape: 10,000 whole configuration files of 10-30 KB (comments, sections,
#     indented and quoted values, a little UTF-8), captured by brindle's own backup; its
#     dated document is the one loaded, applied and compared.
#       7 loadconf   load that dated document, no action      vs libyaml parsing it to events
#       8 backupconf backup of those files                    vs tar -cf into a file + sync
#       9 applyconf  apply the dated document into an empty tree vs tar -xf + sync
#      10 compareconf compare the dated document with the files it was taken from
#                                                              vs diff -r of two copies of the tree
#     Many small files: memory must not grow with their number.
#      11 backupmany backup of 100,000 files of 1-3 KB        vs tar -cf into a file + sync
#      12 applymany  apply its dated document into an empty tree vs tar -xf + sync
#     Files that changed wholly: the edit script is forced, so no search may run.
#      13 comparewhole a 263,158-line file listed with a one-line text vs diff -u
#      14 compareapart two wholly different 50,000-line texts  vs diff -u
#   -d  where the scratch directory goes (default /var/tmp: the local disk, not a tmpfs)
#   -k  keep the scratch directory
#   -u  use the scratch directory DIR kept by an earlier -k run: data already there is not
#       generated again (implies -k)
#
# Everything read or written lies under the scratch directory; the apply rows write there
# through absolute paths. Backup finds a stand-in systemctl first on PATH. Needs python3,
# GNU tar, diff and /usr/bin/time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
BRINDLE=$here/../build-release/brindle
EVENTS=""
ROUNDS=5
ROWS=all
BASE=/var/tmp
KEEP=0
REUSE=""
while getopts "b:y:n:r:d:u:kh" opt; do
    case $opt in
        b) BRINDLE=$OPTARG ;;
        y) EVENTS=$OPTARG ;;
        n) ROUNDS=$OPTARG ;;
        r) ROWS=$OPTARG ;;
        d) BASE=$OPTARG ;;
        k) KEEP=1 ;;
        u) REUSE=$OPTARG; KEEP=1 ;;
        *) sed -n '2,42p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done
BRINDLE=$(readlink -f "$BRINDLE")
EVENTS=$(readlink -f "${EVENTS:-$(dirname "$BRINDLE")/yaml_events}")
[ -x "$BRINDLE" ] || { echo "no binary at $BRINDLE" >&2; exit 2; }
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || { echo "-n wants a positive number" >&2; exit 2; }
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "needs $TIME (Debian package time)" >&2; exit 2; }

names=(load compare comparetree backup apply overwrite loadconf backupconf applyconf compareconf
       backupmany applymany comparewhole compareapart)
declare -A want=()
if [ "$ROWS" = all ]; then
    for n in "${names[@]}"; do want[$n]=1; done
else
    IFS=, read -ra picked <<<"$ROWS"
    for p in "${picked[@]}"; do
        if [[ $p =~ ^[1-9][0-9]*$ ]] && (( p <= ${#names[@]} )); then p=${names[$((p - 1))]}; fi
        [[ " ${names[*]} " == *" $p "* ]] || { echo "unknown row: $p" >&2; exit 2; }
        want[$p]=1
    done
fi
if [ -n "${want[load]:-}${want[loadconf]:-}" ] && [ ! -x "$EVENTS" ]; then
    echo "no libyaml event parser at $EVENTS (build with -DBRINDLE_BENCH=ON, or pass -y)" >&2
    exit 2
fi

if [ -n "$REUSE" ]; then
    T=$(readlink -f "$REUSE")
    [ -d "$T" ] || { echo "no scratch directory at $REUSE" >&2; exit 2; }
else
    T=$(mktemp -d "$BASE/brindle-table.XXXXXX")
fi
trap '[ "$KEEP" = 1 ] || rm -rf "$T"' EXIT

# --- data --------------------------------------------------------------------------------

# Config-like text of about SIZE bytes; salt makes each file's lines its own.
# python3 gen.py KIND ARGS...: writes the data sets below.
cat >"$T/gen.py" <<'PY'
import os, sys

def text(i, size):
    lines, n, total = [], 0, 0
    while total < size:
        line = "setting_%05d_%04d = value %d for file %d, some text to fill\n" % (
            i, n, (i * 7919 + n) % 100003, i)
        lines.append(line)
        total += len(line)
        n += 1
    return lines

def inline(doc, lines):
    doc.write("      contents:\n        inline: |\n")
    doc.write("".join("          " + l for l in lines))

kind, work = sys.argv[1], sys.argv[2]
if kind == "load":  # a document of about 100 MB: files with 20 KB contents each
    with open(os.path.join(work, "load.yaml"), "w") as doc:
        doc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  files:\n")
        i = 0
        while doc.tell() < 100 * 1000 * 1000:
            doc.write("    - path: %s/load/f%05d.conf\n      mode: \"0644\"\n" % (work, i))
            inline(doc, text(i, 20000))
            i += 1
elif kind == "tree":  # 2,000 files of ~10 KB on the host, the document holding edited copies
    host, other = os.path.join(work, "tree-host"), os.path.join(work, "tree-other")
    with open(os.path.join(work, "tree.yaml"), "w") as doc:
        doc.write("storage:\n  files:\n")
        for i in range(2000):
            rel = "d%02d/f%04d.conf" % (i % 20, i)
            lines = text(i, 10000)
            edited = list(lines)
            for k in (3, len(lines) // 2, len(lines) - 2):
                edited[k] = "changed_%05d_%04d = another value\n" % (i, k)
            for root, body in ((host, lines), (other, edited)):
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write("".join(body))
            doc.write("    - path: %s\n" % os.path.join(host, rel))
            inline(doc, edited)
elif kind == "files":  # 10,000 files of 20 KB in 100 directories, and the documents over them
    src, dst = os.path.join(work, "files"), os.path.join(work, "dst")
    with open(os.path.join(work, "backup.yaml"), "w") as bdoc, \
         open(os.path.join(work, "apply.yaml"), "w") as adoc, \
         open(os.path.join(work, "overwrite.yaml"), "w") as odoc:
        bdoc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  files:\n")
        for doc in (adoc, odoc):
            doc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  directories:\n")
            for d in range(100):
                doc.write('    - path: %s/d%03d\n      mode: "0755"\n' % (dst, d))
            doc.write("  files:\n")
        for d in range(100):
            os.makedirs(os.path.join(src, "d%03d" % d))
        for i in range(10000):
            rel = "d%03d/f%05d.conf" % (i % 100, i)
            lines = text(i, 20000)
            with open(os.path.join(src, rel), "w") as f:
                f.write("".join(lines))
            bdoc.write("    - path: %s\n" % os.path.join(src, rel))
            for doc in (adoc, odoc):
                doc.write('    - path: %s/%s\n      mode: "0644"\n' % (dst, rel))
                if doc is odoc:
                    doc.write("      overwrite: true\n")
                inline(doc, lines)
elif kind == "many":  # 100,000 files of 1-3 KB in 1,000 directories, a document listing them
    src = os.path.join(work, "many")
    with open(os.path.join(work, "many-backup.yaml"), "w") as doc:
        doc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  directories:\n")
        for d in range(1000):
            os.makedirs(os.path.join(src, "d%03d" % d))
            doc.write("    - path: %s\n" % os.path.join(src, "d%03d" % d))
        doc.write("  files:\n")
        for i in range(100000):
            path = os.path.join(src, "d%03d/f%06d.conf" % (i % 1000, i))
            with open(path, "w") as f:
                f.write("".join(text(i, 1000 + (i * 7919) % 2000)))
            doc.write("    - path: %s\n" % path)
elif kind == "conf":  # 10,000 whole configuration files of 10-30 KB, a document listing them
    import random
    src = os.path.join(work, "conf")
    words = ["server", "listen", "timeout", "path", "user", "group", "cache", "log_level",
             "max_connections", "bind_address", "enable_tls", "certificate", "retries"]
    values = ["true", "false", "0644", "/var/lib/service/data", "127.0.0.1:8080", "info",
              "\"quoted value with spaces\"", "'single quoted'", "${HOME}/.cache", "30s",
              "a, b, c", "caf\u00e9 na\u00efve \u00fcber", "key: value # not a comment"]
    with open(os.path.join(work, "conf-backup.yaml"), "w") as doc:
        doc.write("variant: fcos\nversion: 1.4.0\nstorage:\n  directories:\n")
        for d in range(100):
            os.makedirs(os.path.join(src, "d%03d" % d))
            doc.write("    - path: %s\n" % os.path.join(src, "d%03d" % d))
        doc.write("  files:\n")
        for i in range(10000):
            rnd = random.Random(i)
            size, out, total, sec = rnd.randint(10000, 30000), [], 0, 0
            while total < size:
                r = rnd.random()
                if r < 0.08:
                    sec += 1
                    line = "\n[section_%d \"%s\"]\n" % (sec, rnd.choice(words))
                elif r < 0.2:
                    line = "# %s %s: %d (%s)\n" % (rnd.choice(words), rnd.choice(words),
                                                  rnd.randint(0, 99999), rnd.choice(values))
                elif r < 0.5:
                    line = "    %s_%d = %s\n" % (rnd.choice(words), rnd.randint(0, 999), rnd.choice(values))
                elif r < 0.55:
                    line = "\t%s\t%s\n" % (rnd.choice(words), rnd.choice(values))
                else:
                    line = "%s_%d = %s  # %s\n" % (rnd.choice(words), rnd.randint(0, 999),
                                                  rnd.choice(values), rnd.choice(words))
                out.append(line)
                total += len(line.encode())
            path = os.path.join(src, "d%03d/f%05d.conf" % (i % 100, i))
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(out))
            doc.write("    - path: %s\n" % path)
PY

gen_compare() {  # two 1,000,000-line files 100 lines apart, and a document holding the second
    awk -v n=1000000 -v ch="$2" 'BEGIN {
        srand(42)
        if (ch > 0) { step = int(n / ch); for (c = 0; c < ch; c++) mark[c * step + int(rand() * step)] = 1 }
        for (i = 0; i < n; i++) {
            pre = (i in mark) ? "changed" : "setting"
            printf "%s_%07d = value %d for component %d\n", pre, i, (i * 7919) % 100003, i % 97
        }
    }' >"$1"
}

echo "generating data in $T ..." >&2
if [ -n "${want[load]:-}" ] && [ ! -f "$T/load.yaml" ]; then python3 "$T/gen.py" load "$T"; fi
if [ -n "${want[compare]:-}" ] && [ ! -f "$T/lines.yaml" ]; then
    gen_compare "$T/lines.host" 0
    gen_compare "$T/lines.other" 100
    { printf 'storage:\n  files:\n    - path: %s\n      contents:\n        inline: |\n' "$T/lines.host"
      sed 's/^/          /' "$T/lines.other"; } >"$T/lines.yaml.part"
    mv "$T/lines.yaml.part" "$T/lines.yaml"
fi
if [ -n "${want[comparetree]:-}" ] && [ ! -f "$T/tree.yaml" ]; then python3 "$T/gen.py" tree "$T"; fi
if [ -n "${want[backup]:-}${want[apply]:-}${want[overwrite]:-}" ] && [ ! -f "$T/files.tar" ]; then
    rm -rf "$T/files" "$T/bin" "$T/run"
    python3 "$T/gen.py" files "$T"
    tar -cf "$T/files.tar.part" -C "$T/files" .
    mkdir "$T/bin" "$T/run"
    printf '#!/bin/sh\necho "UNIT LOAD ACTIVE SUB DESCRIPTION"\n' >"$T/bin/systemctl"
    chmod 755 "$T/bin/systemctl"
    mv "$T/files.tar.part" "$T/files.tar"
fi
# captured KIND: generates the files of KIND, takes the dated document of brindle's own
# backup of them ($T/KIND.yaml), the same with its paths leading into dst
# ($T/KIND-apply.yaml), and a tar of the files ($T/KIND.tar).
captured() {
    local kind=$1 dated
    rm -rf "${T:?}/$kind" "$T/run-$kind"
    python3 "$T/gen.py" "$kind" "$T"
    mkdir -p "$T/bin" "$T/run-$kind"
    printf '#!/bin/sh\necho "UNIT LOAD ACTIVE SUB DESCRIPTION"\n' >"$T/bin/systemctl"
    chmod 755 "$T/bin/systemctl"
    (cd "$T/run-$kind" && PATH="$T/bin:$PATH" "$BRINDLE" -backup -config "$T/$kind-backup.yaml" 2>"$T/err")
    dated=$(ls "$T/run-$kind"/*.yaml)
    mv "$dated" "$T/$kind.yaml"
    sed "s|^\( *- path: \)$T/$kind/|\1$T/dst/|" "$T/$kind.yaml" >"$T/$kind-apply.yaml"
    if grep -q "^ *- path: $T/$kind/" "$T/$kind-apply.yaml"; then
        echo "the applied document still names the source files" >&2
        exit 1
    fi
    tar -cf "$T/$kind.tar.part" -C "$T/$kind" .
    mv "$T/$kind.tar.part" "$T/$kind.tar"
}
if [ -n "${want[loadconf]:-}${want[backupconf]:-}${want[applyconf]:-}${want[compareconf]:-}" ] &&
    [ ! -f "$T/conf.tar" ]; then
    captured conf
fi
if [ -n "${want[compareconf]:-}" ] && [ ! -d "$T/conf-copy" ]; then
    mkdir "$T/conf-copy.part"
    tar -xf "$T/conf.tar" -C "$T/conf-copy.part"
    mv "$T/conf-copy.part" "$T/conf-copy"
fi
if [ -n "${want[backupmany]:-}${want[applymany]:-}" ] && [ ! -f "$T/many.tar" ]; then
    captured many
fi
if [ -n "${want[comparewhole]:-}" ] && [ ! -f "$T/whole.yaml" ]; then
    awk 'BEGIN { for (i = 0; i < 263158; i++) printf "setting_%07d = value %d\n", i, (i * 7919) % 100003 }' >"$T/whole.host"
    printf 'one line\n' >"$T/whole.other"
    printf 'storage:\n  files:\n    - path: %s\n      contents:\n        inline: |\n          one line\n' \
        "$T/whole.host" >"$T/whole.yaml"
fi
if [ -n "${want[compareapart]:-}" ] && [ ! -f "$T/apart.yaml" ]; then
    awk 'BEGIN { for (i = 0; i < 50000; i++) printf "left_%07d = value %d\n", i, (i * 7919) % 100003 }' >"$T/apart.host"
    awk 'BEGIN { for (i = 0; i < 50000; i++) printf "right_%07d = value %d\n", i, (i * 104729) % 100003 }' >"$T/apart.other"
    { printf 'storage:\n  files:\n    - path: %s\n      contents:\n        inline: |\n' "$T/apart.host"
      sed 's/^/          /' "$T/apart.other"; } >"$T/apart.yaml"
fi
sync

# --- measuring ---------------------------------------------------------------------------

# measure OK_STATUSES CMD...: runs CMD under /usr/bin/time; prints "wall cpu peak-KiB".
measure() {
    local ok=$1 rc=0
    shift
    "$TIME" -f '%e %U %S %M' -o "$T/time" "$@" >"$T/out" 2>"$T/err" || rc=$?
    if [[ " $ok " != *" $rc "* ]]; then
        echo "failed with status $rc: $*" >&2
        tail -n 5 "$T/err" >&2
        exit 1
    fi
    tail -n 1 "$T/time" | awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}'
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Untimed preparation before each run.
fresh_dst() { rm -rf "$T/dst"; sync; }
old_tree() { rm -rf "$T/dst"; mkdir "$T/dst"; tar -xf "$T/files.tar" -C "$T/dst"; sync; }
empty_dst() { rm -rf "$T/dst"; mkdir "$T/dst"; sync; }
no_dated() { rm -f "$T"/run/*.yaml "$T"/run-conf/*.yaml "$T"/run-many/*.yaml "$T/files.out.tar"; sync; }
nothing() { :; }

# Each tool's run as a function, so both sides share the same measuring.
b_load() { measure 0 "$BRINDLE" -config "$T/load.yaml"; }
p_load() { measure 0 "$EVENTS" "$T/load.yaml"; }
b_compare() { measure "0 1" "$BRINDLE" -compare -config "$T/lines.yaml"; }
p_compare() { measure "0 1" diff -u "$T/lines.host" "$T/lines.other"; }
b_comparetree() { measure "0 1" "$BRINDLE" -compare -config "$T/tree.yaml"; }
p_comparetree() { measure "0 1" diff -ru "$T/tree-host" "$T/tree-other"; }
b_backup() { (cd "$T/run" && PATH="$T/bin:$PATH" measure 0 "$BRINDLE" -backup -config "$T/backup.yaml"); }
p_backup() { measure 0 sh -c 'tar -cf "$1" -C "$2" . && sync' sh "$T/files.out.tar" "$T/files"; }
b_apply() { measure 0 "$BRINDLE" -apply -config "$T/apply.yaml"; check_applied apply; }
p_apply() { measure 0 sh -c 'tar -xf "$1" -C "$2" && sync' sh "$T/files.tar" "$T/dst"; }
b_overwrite() { measure 0 "$BRINDLE" -apply -config "$T/overwrite.yaml"; check_applied overwrite; }
p_overwrite() { p_apply; }
b_loadconf() { measure 0 "$BRINDLE" -config "$T/conf.yaml"; }
p_loadconf() { measure 0 "$EVENTS" "$T/conf.yaml"; }
b_backupconf() { (cd "$T/run-conf" && PATH="$T/bin:$PATH" measure 0 "$BRINDLE" -backup -config "$T/conf-backup.yaml"); }
p_backupconf() { measure 0 sh -c 'tar -cf "$1" -C "$2" . && sync' sh "$T/files.out.tar" "$T/conf"; }
b_applyconf() { measure 0 "$BRINDLE" -apply -config "$T/conf-apply.yaml"; check_applied conf-apply; }
p_applyconf() { measure 0 sh -c 'tar -xf "$1" -C "$2" && sync' sh "$T/conf.tar" "$T/dst"; }
b_compareconf() { measure 0 "$BRINDLE" -compare -config "$T/conf.yaml"; }
p_compareconf() { measure 0 diff -r "$T/conf" "$T/conf-copy"; }
b_backupmany() { (cd "$T/run-many" && PATH="$T/bin:$PATH" measure 0 "$BRINDLE" -backup -config "$T/many-backup.yaml"); }
p_backupmany() { measure 0 sh -c 'tar -cf "$1" -C "$2" . && sync' sh "$T/files.out.tar" "$T/many"; }
b_applymany() { measure 0 "$BRINDLE" -apply -config "$T/many-apply.yaml"; check_applied many-apply; }
p_applymany() { measure 0 sh -c 'tar -xf "$1" -C "$2" && sync' sh "$T/many.tar" "$T/dst"; }
b_comparewhole() { measure "0 1" "$BRINDLE" -compare -config "$T/whole.yaml"; }
p_comparewhole() { measure "0 1" diff -u "$T/whole.host" "$T/whole.other"; }
b_compareapart() { measure "0 1" "$BRINDLE" -compare -config "$T/apart.yaml"; }
p_compareapart() { measure "0 1" diff -u "$T/apart.host" "$T/apart.other"; }

check_applied() {
    [ "$(tail -n 1 "$T/err" | cut -d' ' -f3-)" = "Config file applied: $T/$1.yaml" ] || {
        echo "apply did not finish:" >&2
        tail -n 5 "$T/err" >&2
        exit 1
    }
}

# row NAME BRINDLE_PREP PEER_PREP: ROUNDS alternating rounds after one untimed warm-up
# each; sets the medians in globals.
row() {
    local name=$1 bprep=$2 pprep=$3 round
    local bw=() bc=() br=() pw=() pc=() pr=()
    local w c r res
    $bprep; "b_$name" >/dev/null
    $pprep; "p_$name" >/dev/null
    for round in $(seq "$ROUNDS"); do
        for side in b p; do
            if (( round % 2 == 0 )); then side=$([ $side = b ] && echo p || echo b); fi
            if [ $side = b ]; then
                $bprep; res=$("b_$name"); read -r w c r <<<"$res"; bw+=("$w"); bc+=("$c"); br+=("$r")
            else
                $pprep; res=$("p_$name"); read -r w c r <<<"$res"; pw+=("$w"); pc+=("$c"); pr+=("$r")
            fi
        done
        echo "  $name round $round: brindle ${bw[-1]} s, peer ${pw[-1]} s" >&2
    done
    B_WALL=$(median "${bw[@]}") B_CPU=$(median "${bc[@]}") B_RSS=$(median "${br[@]}")
    P_WALL=$(median "${pw[@]}") P_CPU=$(median "${pc[@]}") P_RSS=$(median "${pr[@]}")
}

# line LABEL PEER TARGET [SIZE_BYTES]: one row of the table; with SIZE, brindle's peak
# memory is also given as a multiple of it.
line() {
    awk -v l="$1" -v p="$2" -v tg="$3" -v sz="${4:-0}" \
        -v bw="$B_WALL" -v bc="$B_CPU" -v br="$B_RSS" -v pw="$P_WALL" -v pc="$P_CPU" -v pr="$P_RSS" 'BEGIN {
        mem = sprintf("%.0f MB", br / 1024)
        if (sz > 0) mem = mem sprintf(" (%.2f x)", br * 1024 / sz)
        printf "| %s | %.2f s, cpu %.2f s, %s | %s: %.2f s, cpu %.2f s, %.0f MB | %.2f | %.2f | %s |\n",
            l, bw, bc, mem, p, pw, pc, pr / 1024, (pw > 0 ? bw / pw : 0), (pc > 0 ? bc / pc : 0), tg
    }'
}

header() {
    echo "brindle: $BRINDLE"
    echo "medians of $ROUNDS alternating rounds; wall time, CPU time (user + system), peak RSS"
    echo
    echo "| work | brindle | the peer, same run | ratio (wall) | ratio (cpu) | target |"
    echo "|---|---|---|---|---|---|"
}

out=$(header)
if [ -n "${want[load]:-}" ]; then
    row load nothing nothing
    size=$(stat -c %s "$T/load.yaml")
    out+=$'\n'$(line "load a $((size / 1000000)) MB document (no action)" "libyaml events" "cpu <= 1.0, wall <= 1.3, RSS <= 1.5 x" "$size")
fi
if [ -n "${want[compare]:-}" ]; then
    row compare nothing nothing
    out+=$'\n'$(line "compare two 1,000,000-line files differing in 100 lines" "diff -u" "<= 1.0")
fi
if [ -n "${want[comparetree]:-}" ]; then
    row comparetree nothing nothing
    out+=$'\n'$(line "compare 2,000 files of ~10 KB, 3 lines changed in each" "diff -ru" "<= 1.5")
fi
if [ -n "${want[backup]:-}" ]; then
    row backup no_dated no_dated
    out+=$'\n'$(line "backup of 10,000 files of 20 KB" "tar -cf + sync" "<= 1.5")
fi
if [ -n "${want[apply]:-}" ]; then
    row apply fresh_dst empty_dst
    out+=$'\n'$(line "apply of 10,000 files of 20 KB into an empty tree" "tar -xf + sync" "<= 2.0")
fi
if [ -n "${want[overwrite]:-}" ]; then
    row overwrite old_tree old_tree
    out+=$'\n'$(line "apply of the same files over existing ones marked overwrite (10,000 safety copies)" "tar -xf over the old tree + sync" "<= 3.0")
fi
if [ -n "${want[loadconf]:-}" ]; then
    row loadconf nothing nothing
    size=$(stat -c %s "$T/conf.yaml")
    out+=$'\n'$(line "load the $((size / 1000000)) MB dated document of 10,000 whole configuration files (no action)" "libyaml events" "cpu <= 1.0, wall <= 1.0, RSS <= 1.0 x" "$size")
fi
if [ -n "${want[backupconf]:-}" ]; then
    row backupconf no_dated no_dated
    out+=$'\n'$(line "backup of 10,000 configuration files of 10-30 KB" "tar -cf + sync" "wall <= 1.3, cpu <= 2.0, RSS <= 32 MiB + largest file")
fi
if [ -n "${want[applyconf]:-}" ]; then
    row applyconf fresh_dst empty_dst
    out+=$'\n'$(line "apply of that dated document into an empty tree" "tar -xf + sync" "wall <= 1.3, cpu <= 2.5, RSS <= 64 MiB")
fi
if [ -n "${want[compareconf]:-}" ]; then
    row compareconf nothing nothing
    out+=$'\n'$(line "compare that dated document with the files it was taken from" "diff -r" "RSS <= 64 MiB")
fi
if [ -n "${want[backupmany]:-}" ]; then
    row backupmany no_dated no_dated
    out+=$'\n'$(line "backup of 100,000 files of 1-3 KB" "tar -cf + sync" "wall <= 1.3, cpu <= 2.0, RSS <= 32 MiB + largest file")
fi
if [ -n "${want[applymany]:-}" ]; then
    row applymany fresh_dst empty_dst
    out+=$'\n'$(line "apply of that dated document into an empty tree" "tar -xf + sync" "wall <= 1.3, cpu <= 2.5, RSS <= 64 MiB")
fi
if [ -n "${want[comparewhole]:-}" ]; then
    row comparewhole nothing nothing
    out+=$'\n'$(line "compare a 263,158-line file listed with a one-line text" "diff -u" "<= 2 s")
fi
if [ -n "${want[compareapart]:-}" ]; then
    row compareapart nothing nothing
    out+=$'\n'$(line "compare two wholly different 50,000-line texts" "diff -u" "<= 10 s")
fi
echo "$out"
