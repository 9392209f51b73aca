#!/usr/bin/env bash
# Apply of many files under low limits of open files: the same output, files and copies
# as under a high limit.
source "$(dirname "$0")/lib.sh"

N=10000
# Each case works on its own tmpfs: the limits decide how many files share a flush, and
# flushing the disk under a busy machine would only measure the machine.
begin_on_tmpfs() {
    mountpoint -q "$WORK/run" && { cd / && umount "$WORK/run"; }
    begin "$1"
    mount -t tmpfs -o size=512m tmpfs "$PWD" && cd "$PWD"
}
# A document of N files in $PWD/t, every one marked overwrite or none.
make_doc() {
    local overwrite=$1 i
    {
        printf 'storage:\n  files:\n'
        for ((i = 0; i < N; i++)); do
            printf '    - path: %s/t/f%d\n      overwrite: %s\n      mode: "0640"\n      contents:\n        inline: "new %d"\n' \
                "$PWD" "$i" "$overwrite" "$i"
        done
    } > doc.yaml
    mkdir -p t
}
# The old files, for the runs that replace them.
make_old() {
    local i
    for ((i = 0; i < N; i++)); do printf 'old %d' "$i" > "t/f$i"; done
}
# Runs apply under the limit given ("" for the usual one); records the status, the log with
# times and copy stamps masked, and a digest of every name and its contents.
apply_under() {
    local limit=$1
    if [ -n "$limit" ]; then
        prlimit --nofile="$limit" "$BRINDLE" -config doc.yaml -apply 2>"$WORK/err"; STATUS=$?
    else
        "$BRINDLE" -config doc.yaml -apply 2>"$WORK/err"; STATUS=$?
    fi
    LOG=$(tail -n 3 "$WORK/err")
    RESULT="$STATUS
$(sed -E 's#^[0-9/]{10} [0-9:]{8} ##; s#-[0-9]{10}\.bak#-STAMP.bak#' "$WORK/err" | md5sum)
$(cd t && find . -type f | sed -E 's#-[0-9]{10}\.bak#-STAMP.bak#' | sort | md5sum)
$(cd t && find . -type f -print0 | sort -z | xargs -0 cat | md5sum)
$(cd t && find . -type f | wc -l)"
}

for overwrite in false true; do
    begin_on_tmpfs "$N files, overwrite $overwrite: the usual limit"
    make_doc "$overwrite"
    [ "$overwrite" = true ] && make_old
    apply_under ""
    expect_status 0
    want=$RESULT
    for limit in 256:256 1024:4096; do
        begin_on_tmpfs "$N files, overwrite $overwrite, open files limited to $limit"
        make_doc "$overwrite"
        [ "$overwrite" = true ] && make_old
        apply_under "$limit"
        expect_status 0
        expect_eq "$RESULT" "$want" "status, log, names and contents"
    done
done
cd / && umount "$WORK/run"
finish
