#!/usr/bin/env bash
# What must hold when things go wrong around a run: mounts inside a directory being
# replaced, a file planted at the dated document's name, and a run killed at any moment.
source "$(dirname "$0")/lib.sh"

echo "VARIANT_ID=debian" | host_file /etc/os-release
fake_systemctl <<'EOF2'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF2

last_line() { printf '%s\n' "$LOG" | tail -n 1; }
is_mounted() { findmnt -n --mountpoint "$1" >/dev/null; }

begin "overwrite never crosses a mount point: the mounted tree and what it shows stay"
# Each case: the mount point inside d, and how it is mounted. Bind mounts show a directory
# or a file from outside d.
while IFS='|' read -r point kind; do
    mkdir -p outside/dir && echo keep > outside/dir/f && echo keep > outside/file
    mkdir -p d/sub && echo a > d/a && echo b > d/sub/b
    case $kind in
        tmpfs)
            mkdir -p "d/$point" && mount -t tmpfs tmpfs "d/$point"
            mkdir "d/$point/deep" && echo mounted > "d/$point/deep/f" && echo top > "d/$point/top" ;;
        binddir) mkdir -p "d/$point" && mount --bind outside/dir "d/$point" ;;
        bindfile) echo placeholder > "d/$point" && mount --bind outside/file "d/$point" ;;
    esac
    cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/d
      mode: "0755"
      overwrite: true
    - path: $PWD/never
EOF2
    run_brindle -apply -config doc.yaml
    expect_status 1
    expect_eq "$(last_line)" "unlinkat $PWD/d/$point: device or resource busy" "fatal line ($kind)"
    [ -e never ] && fail "later entry handled after the busy mount ($kind)"
    is_mounted "$PWD/d/$point" || fail "$kind at d/$point no longer mounted"
    case $kind in
        tmpfs)
            expect_eq "$(cd "d/$point" && find . | sort | tr '\n' ' ')$(cat "d/$point/deep/f" "d/$point/top")" \
                ". ./deep ./deep/f ./top mounted
top" "the mounted tmpfs" ;;
        binddir) expect_eq "$(ls -A "d/$point") $(cat "d/$point/f")" "f keep" "the bind-mounted directory" ;;
        bindfile) expect_eq "$(cat "d/$point")" "keep" "the bind-mounted file" ;;
    esac
    umount "d/$point"
    expect_eq "$(ls -A outside/dir) $(cat outside/dir/f outside/file)" "f keep
keep" "the directory and file outside ($kind)"
    rm -rf d outside
done <<'CASES'
mnt|tmpfs
sub/deeper/mnt|tmpfs
bound|binddir
sub/bound|binddir
file|bindfile
CASES

begin "a file planted at the dated name gives neither its owner nor its bits to others"
dated=$(date +%F)-testhost.yaml
printf 'secret\n' > private && chmod 600 private
printf 'storage:\n  files:\n    - path: %s\n' "$PWD/private" > doc.yaml
as_nobody sh -c "umask 0 && echo planted > $dated"
expect_eq "$(stat -c '%u %a' "$dated")" "65534 666" "planted file"
run_brindle -backup -config doc.yaml
expect_status 0
expect_eq "$(last_line)" "Resulting YAML file: $dated" "last log line"
expect_eq "$(stat -c '%u %g %a' "$dated")" "0 0 600" "owner, group and mode of the dated document"
grep -q '^                secret$' "$dated" || fail "captured contents missing from $dated"
as_nobody cat "$dated" >/dev/null 2>&1 && fail "the planter can read the dated document"

begin "a run killed at any moment leaves whole files; a clean run completes and adds no temporary"
# The first half of the files stand before the runs with their old contents, the others are
# new; every fourth entry is marked overwrite. Relative paths, so one document serves a
# timing run too.
# The files live on a tmpfs: a kill loses nothing a flush would have saved, and the run
# stays short without flushing a disk shared with other work.
n=2000
exp=$WORK/expected
mkdir -p "$exp/old" "$exp/new"
awk -v n=$n -v out="$exp" 'BEGIN {
    pad_o = sprintf("%1500s", ""); gsub(/ /, "o", pad_o)
    pad_n = sprintf("%3000s", ""); gsub(/ /, "n", pad_n)
    print "storage:\n  directories:\n    - path: t\n  files:" > "doc.yaml"
    for (i = 0; i < n; i++) {
        printf "    - path: t/f%d\n      mode: \"0640\"\n", i > "doc.yaml"
        if (i % 4 == 0) print "      overwrite: true" > "doc.yaml"
        printf "      contents:\n        inline: \"new %d\\n%s\\n\"\n", i, pad_n > "doc.yaml"
        f = out "/new/f" i; printf "new %d\n%s\n", i, pad_n > f; close(f)
        if (i < n / 2) { f = out "/old/f" i; printf "old %d\n%s\n", i, pad_o > f; close(f) }
    }
}'
names=$(cd "$exp/new" && ls)
sums_in() { (cd "$1" && md5sum $names 2>/dev/null | sort -k2); }
sums_in "$exp/new" > "$exp/new.sums"
sums_in "$exp/old" > "$exp/old.sums"
# Names each listed file that is neither old nor new (nor missing, for one that is new).
whole_or_fail() {
    sums_in t > "$exp/got.sums"
    awk -v n=$n 'FILENAME ~ /old.sums$/ { old[$2] = $1; next }
                 FILENAME ~ /new.sums$/ { new[$2] = $1; next }
                 { got[$2] = $1 }
                 END {
                     for (i = 0; i < n; i++) {
                         f = "f" i
                         if (!(f in got)) { if (i < n / 2) print f " (missing)"; continue }
                         if (got[f] != new[f] && got[f] != old[f]) print f
                     }
                 }' "$exp/old.sums" "$exp/new.sums" "$exp/got.sums"
}
fresh_tree() { mkdir -p "$1" && mount -t tmpfs tmpfs "$1" && cp "$exp/old/"* "$1"/; }
fresh_tree timing/t
start=$(date +%s%N)
(cd timing && "$BRINDLE" -apply -config ../doc.yaml 2>/dev/null) || fail "timing run failed"
took=$(( ($(date +%s%N) - start) / 1000000 + 1 ))  # milliseconds
umount timing/t && rm -rf timing
fresh_tree t
kills=0
progress=""
for round in 1 2 3 4 5 6 7 8; do
    delay=$(( RANDOM % took ))
    # Every other run with few descriptors, so files are written and named in many small
    # batches and a kill lands among the namings too.
    if [ $((round % 2)) = 1 ]; then limit=192; else limit=$(ulimit -n); fi
    (ulimit -n $limit && exec "$BRINDLE" -apply -config doc.yaml 2>/dev/null) &
    pid=$!
    sleep "$(awk -v ms=$delay 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -KILL $pid 2>/dev/null && kills=$((kills + 1))
    wait $pid 2>/dev/null
    bad=$(whole_or_fail | head -n 5)
    [ -z "$bad" ] || fail "round $round (killed after ${delay} of ${took}ms): partial or lost files: $bad"
    progress="$progress $(awk 'NR == FNR { new[$2] = $1; next } new[$2] == $1 { c++ } END { print c + 0 }' \
        "$exp/new.sums" "$exp/got.sums")"
    temps=$(find t -name '*.tmp-*' | wc -l)
    [ "$temps" -le "$kills" ] || fail "round $round: $temps temporaries after $kills killed runs"
    # A temporary left behind was complete: named only once written and flushed. It holds
    # the new contents of one of the files of its directory, which share one temporary name.
    bad=$( (cd t && find . -name '*.tmp-*' -printf '%P\0' | xargs -0r md5sum) |
        awk 'FILENAME != "-" { ok[$1] = 1; next }
             { if (!($1 in ok)) print $2 }' \
            "$exp/new.sums" - | head -n 5)
    [ -z "$bad" ] || fail "round $round: incomplete temporaries: $bad"
    # Safety copies are whole too: each holds the old or the new contents of its file.
    bad=$( (cd t && find . -name '*.bak' -printf '%P\0' | xargs -0r md5sum) |
        awk 'FILENAME != "-" { ok[$2 " " $1] = 1; next }
             { f = $2; sub(/-.*/, "", f); if (!((f " " $1) in ok)) print $2 }' \
            "$exp/old.sums" "$exp/new.sums" - | head -n 5)
    [ -z "$bad" ] || fail "round $round: partial safety copies: $bad"
done
echo "killed $kills of 8 runs of ${took}ms; files new after each:$progress"
before=$(find t -name '*.tmp-*' | wc -l)
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(last_line)" "Config file applied: doc.yaml" "last log line of the clean run"
sums_in t | cmp -s - "$exp/new.sums" || fail "files without their new contents after the clean run"
expect_eq "$(cd t && stat -c %a $names | sort -u)" 640 "modes after the clean run"
expect_eq "$(find t -name '*.tmp-*' | wc -l)" "$before" "temporaries after the clean run"
umount t

finish
