#!/usr/bin/env bash
# Directory apply through the real binary: modes, umask, parents, overwrite, failures.
source "$(dirname "$0")/lib.sh"

banner_head="Restoring system from: doc.yaml
Restoring directories..."
banner_tail="Restoring configs...
Config file applied: doc.yaml"

mode_of() { stat -c %a "$1"; }
# Exact contents of a file, a final line feed included.
contents_of() { cat "$1"; printf '|'; }

begin "mode strings under umask 0: read, default line, host bits"
{
    echo "storage:"
    echo "  directories:"
} > doc.yaml
want="$banner_head"
i=0
while IFS='|' read -r mode expect fallback; do
    printf '    - path: %s\n      mode: "%s"\n' "$PWD/d$i" "$mode" >> doc.yaml
    [ "$fallback" = y ] && want="$want
Invalid or no mode setted for $PWD/d$i, using default."
    want="$want
Directory does not exist, creating: $PWD/d$i"
    i=$((i + 1))
done <<'CASES'
0755|755|n
0o755|755|n
0x1ed|755|n
0b111101101|755|n
0_755|755|n
755|363|n
04755|755|n
0|0|n
|755|y
0x|755|y
+0755|755|y
 0755|755|y
040000000000|755|y
CASES
umask 000
run_brindle -apply -config doc.yaml
umask 022
expect_status 0
expect_log "$want
$banner_tail"
i=0
for expect in 755 755 755 755 755 363 755 0 755 755 755 755 755; do
    expect_eq "$(mode_of "d$i")" "$expect" "mode of d$i"
    i=$((i + 1))
done

begin "umask applies to the listed directory and every parent made for it"
mkdir -m 751 keep
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/keep/a/b
      mode: "0777"
    - path: $PWD/keep/c/d
      mode: "0700"
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_eq "$(mode_of keep) $(mode_of keep/a) $(mode_of keep/a/b) $(mode_of keep/c) $(mode_of keep/c/d)" \
    "751 755 755 700 700" "modes"

begin "existing objects without overwrite are skipped; an invalid mode logs both lines"
mkdir -m 700 d && touch d/f
echo data > file
mkdir target && ln -s "$PWD/target" link
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/d
      mode: "bad"
    - path: $PWD/file
    - path: $PWD/link
      mode: "0755"
    - path: $PWD/file/below
      mode: "0755"
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_log "$banner_head
Invalid or no mode setted for $PWD/d, using default.
Directory exists, skipping: $PWD/d
Invalid or no mode setted for $PWD/file, using default.
Directory exists, skipping: $PWD/file
Directory exists, skipping: $PWD/link
Directory exists, skipping: $PWD/file/below
$banner_tail"
expect_eq "$(mode_of d) $(ls d)" "700 f" "skipped directory"
expect_eq "$(contents_of file)" "data
|" "skipped file"
[ -L link ] || fail "link was replaced"

begin "overwrite removes contents without following links and recreates empty"
mkdir -p outside/sub && echo keep > outside/keep && echo keep > outside/sub/f
mkdir -p d/sub/deep && touch d/a d/sub/deep/b
ln -s "$PWD/outside" d/dirlink
ln -s "$PWD/outside/keep" d/sub/filelink
ln -s nowhere d/dangling
ln -s "$PWD/outside" link
echo x > file
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/d
      mode: "0750"
      overwrite: true
    - path: $PWD/link
      mode: "0711"
      overwrite: true
    - path: $PWD/file
      overwrite: true
EOF2
run_brindle -apply -config doc.yaml
expect_status 0
expect_log "$banner_head
Directory exists, overwriting: $PWD/d
Directory exists, overwriting: $PWD/link
Invalid or no mode setted for $PWD/file, using default.
Directory exists, overwriting: $PWD/file
$banner_tail"
expect_eq "$(ls -A d)|$(mode_of d)" "|750" "recreated directory"
[ -d link ] && [ ! -L link ] || fail "link not replaced by a directory"
expect_eq "$(mode_of link)" "711" "mode of former link"
[ -d file ] || fail "file not replaced by a directory"
expect_eq "$(echo $(ls outside) $(cat outside/keep outside/sub/f))" "keep sub keep keep" "link targets"

begin "fatal failures: the operation's error alone, later entries and steps skipped"
echo x > file
ln -s nowhere dangling
while IFS='|' read -r path overwrite fatal; do
    cat > doc.yaml <<EOF2
storage:
  directories:
    - path: "$path"
      overwrite: $overwrite
    - path: $PWD/never
EOF2
    run_brindle -apply -config doc.yaml
    expect_status 1
    expect_eq "$(printf '%s\n' "$LOG" | tail -n 1)" "$fatal" "fatal line for '$path'"
    [ -e never ] && fail "later entry handled after '$path'"
    case "$LOG" in *"Restoring configs"*) fail "apply went on after '$path'" ;; esac
done <<CASES
$PWD/dangling|false|mkdir $PWD/dangling: file exists
$PWD/file/below|true|unlinkat $PWD/file/below: not a directory
|false|mkdir : no such file or directory
.|true|RemoveAll .: invalid argument
$PWD/file/.|true|RemoveAll $PWD/file/.: invalid argument
CASES
[ -L dangling ] && [ ! -e nowhere ] || fail "dangling link changed"
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: ""
      mode: "0755"
EOF2
run_brindle -apply -config doc.yaml
expect_log "$banner_head
Directory does not exist, creating: 
mkdir : no such file or directory"

begin "as an unprivileged user: creation and removal fail with permission denied"
mkdir -m 755 rootdir && mkdir -m 755 rootdir/full && touch rootdir/full/a rootdir/full/b
mkdir -m 777 rootdir/open && mkdir -m 755 rootdir/open/locked && touch rootdir/open/locked/f
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/rootdir/new/sub
EOF2
chmod 644 doc.yaml
LOGFILE=$WORK/nobody.log
as_nobody "$BRINDLE" -apply -config doc.yaml 2>"$LOGFILE"; STATUS=$?
expect_status 1
expect_eq "$(tail -n 1 "$LOGFILE" | cut -d' ' -f3-)" \
    "mkdir $PWD/rootdir/new: permission denied" "fatal line"
[ -e rootdir/new ] && fail "directory made without permission"
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/rootdir/open/locked
      overwrite: true
EOF2
as_nobody "$BRINDLE" -apply -config doc.yaml 2>"$LOGFILE"; STATUS=$?
expect_status 1
expect_eq "$(tail -n 1 "$LOGFILE" | cut -d' ' -f3-)" \
    "unlinkat $PWD/rootdir/open/locked/f: permission denied" "fatal line"
expect_eq "$(ls rootdir/open/locked)" "f" "what removal left"

finish
