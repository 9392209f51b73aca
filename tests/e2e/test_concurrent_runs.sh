#!/usr/bin/env bash
# Two runs at once: two applies of one document, and a backup during an apply.
source "$(dirname "$0")/lib.sh"

ROUNDS=${BRINDLE_CONCURRENT_ROUNDS:-24}
fake_systemctl <<'EOF'
#!/bin/sh
echo "UNIT LOAD ACTIVE SUB DESCRIPTION"
EOF

# A document over files a..d in two directories (all with overwrite) and a directory with
# overwrite holding a listed file; the texts are large enough for the runs to overlap.
big() { awk -v w="$1" 'BEGIN { for (i = 1; i <= 4000; i++) printf "%s line %d of a file written twice at once\n", w, i }'; }
write_doc() {
    {
        echo "storage:"
        echo "  directories:"
        echo "    - path: $PWD/cache"
        echo "      overwrite: true"
        echo "  files:"
        for f in etc/a etc/b sub/c sub/d cache/e; do
            echo "    - path: $PWD/$f"
            echo '      mode: "0640"'
            echo "      overwrite: true"
            echo "      contents:"
            echo "        inline: |"
            big "new $f" | sed 's/^/          /'
        done
    } > doc.yaml
}
old_tree() {
    rm -rf etc sub cache
    mkdir -p etc sub cache/deep
    for f in etc/a etc/b sub/c sub/d; do big "old $f" > "$f"; done
    # Many old entries: removing them takes long enough for the other run to be writing.
    (cd cache/deep && seq 1 400 | xargs touch)
}

# Starts two runs, the second after a pause that grows with the round (0 to 115 ms), so the
# rounds meet each step of the first run; waits for both and sets S1 and S2.
both() {
    "$BRINDLE" "$@" 2>err1 >/dev/null & p1=$!
    sleep "0.$(printf '%03d' $(( (round % 24) * 5 )))"
    "$BRINDLE" "$@" 2>err2 >/dev/null & p2=$!
    wait $p1; S1=$?
    wait $p2; S2=$?
}

begin "two applies of one document at once: one complete version each, distinct copies"
write_doc
for round in $(seq 1 "$ROUNDS"); do
    old_tree
    both -apply -config doc.yaml
    [ "$S1$S2" = 00 ] || { fail "round $round: statuses $S1 $S2: $(tail -n1 err1) | $(tail -n1 err2)"; break; }
    for f in etc/a etc/b sub/c sub/d cache/e; do
        big "new $f" | cmp -s - "$f" || fail "round $round: $f is not the new version"
        [ "$(stat -c %a "$f")" = 640 ] || fail "round $round: $f has mode $(stat -c %a "$f")"
    done
    [ ! -e cache/deep ] || fail "round $round: the overwritten directory kept its old tree"
    for f in etc/a etc/b sub/c sub/d; do
        copies=$(ls "$f"-*.bak 2>/dev/null | wc -l)
        [ "$copies" = 2 ] || fail "round $round: $copies safety copies of $f, expected 2"
        # The first copy holds the old text; the second the old one or the other run's new one.
        for c in "$f"-*.bak; do
            big "old $f" | cmp -s - "$c" || big "new $f" | cmp -s - "$c" \
                || fail "round $round: $c is neither version"
        done
        grep -q " File backed up: $PWD/$f-[0-9-]*\.bak$" err1 || fail "round $round: run 1 logged no copy of $f"
    done
    [ "$(ls "$PWD/etc/a"-*.bak | xargs cat | grep -c "^old etc/a line 1 ")" -ge 1 ] \
        || fail "round $round: no safety copy holds the old etc/a"
    leftovers=$(find . -name '*.tmp-*' | wc -l)
    [ "$leftovers" = 0 ] || fail "round $round: $leftovers temporaries left"
    rm -f etc/*.bak sub/*.bak
done

begin "a backup during an apply: the dated document is complete and holds whole versions"
write_doc
host=$(hostname)
for round in $(seq 1 $(( (ROUNDS + 5) / 6 ))); do
    old_tree
    rm -f ./*-"$host".yaml
    "$BRINDLE" -apply -config doc.yaml 2>err1 >/dev/null & p1=$!
    "$BRINDLE" -backup -config doc.yaml 2>err2 >/dev/null & p2=$!
    wait $p1; S1=$?
    wait $p2; S2=$?
    [ "$S1$S2" = 00 ] || { fail "round $round: statuses $S1 $S2: $(tail -n1 err1) | $(tail -n1 err2)"; break; }
    dated=$(ls ./*-"$host".yaml)
    # The dated document is a valid document: a compare over it runs, and every captured
    # text is one whole version, old or new.
    run_brindle -compare -config "$dated"
    [ "$STATUS" = 0 ] || fail "round $round: the dated document does not load: $LOG"
    for f in etc/a etc/b sub/c sub/d; do
        n_old=$(grep -c "old $f line" "$dated")
        n_new=$(grep -c "new $f line" "$dated")
        [ "$n_old$n_new" = 40000 ] || [ "$n_old$n_new" = 04000 ] \
            || fail "round $round: $f captured as $n_old old and $n_new new lines"
    done
    rm -f etc/*.bak sub/*.bak
done

finish
