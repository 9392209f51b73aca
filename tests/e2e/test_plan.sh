#!/usr/bin/env bash
# brindle-plan beside brindle: what apply would do, told without writing anything, as text
# and as JSON; the exit status tells in line (0), would change (1), error (2); -diff gives
# compare's own report; after apply the plan is in line.
source "$(dirname "$0")/lib.sh"

PLAN=$(dirname "$BRINDLE")/brindle-plan
[ -x "$PLAN" ] || skip "no brindle-plan beside $BRINDLE"
command -v python3 >/dev/null || skip "needs python3 to read the JSON"

plan() {
    OUT=$("$PLAN" "$@" 2>"$WORK/plan.err"; echo "~$?")
    STATUS=${OUT##*~}
    OUT=${OUT%~*}
    OUT=${OUT%$'\n'}
    RAWLOG=$(cat "$WORK/plan.err")
    strip_log
}
tree() { find . -printf '%p %m %s\n' | sort; }
# One field of each entry of a JSON list: plan_field files action
plan_field() {
    printf '%s' "$OUT" | python3 -c 'import json, sys
d = json.load(sys.stdin)
print(" ".join(str(e[sys.argv[2]]) if sys.argv[2] in e else "-" for e in d[sys.argv[1]]))' "$1" "$2"
}

begin "every action and its reason; nothing written; in line after apply"
mkdir app full && echo x > full/f
printf 'old\n' > conf && chmod 640 conf
printf 'same\n' > same
printf 'same\n' > modeonly && chmod 600 modeonly
ln -s same link
cat > doc.yaml <<EOF2
storage:
  directories:
    - path: $PWD/newdir
      mode: "0750"
    - path: $PWD/app
    - path: $PWD/full
      overwrite: true
  files:
    - path: $PWD/conf
      mode: "0600"
      overwrite: true
      contents:
        inline: |
          new
    - path: $PWD/same
      mode: "0644"
      contents:
        inline: |
          same
    - path: $PWD/modeonly
      mode: "0644"
      contents:
        inline: |
          same
    - path: $PWD/newdir/absent
      mode: bad
      contents:
        inline: x
    - path: $PWD/link
      mode: "0644"
      contents:
        inline: |
          same
    - path: $PWD/full/f
      contents:
        inline: y
EOF2
before=$(tree)
plan -config doc.yaml
expect_status 1
expect_eq "$OUT" "Plan of doc.yaml
directory $PWD/newdir: create (nothing is there), mode 0750
directory $PWD/app: nothing (the directory exists)
directory $PWD/full: remake (overwrite is set: removed with everything below it, then made again), mode 0755 (default)
file $PWD/conf: replace (the contents differ), mode 0600, safety copy first, private
file $PWD/same: nothing (the contents and the mode are the document's)
file $PWD/modeonly: mode (the same contents; the mode 0600 becomes 0644), mode 0644, private
file $PWD/newdir/absent: create (nothing is there), mode 0644 (default)
file $PWD/link: replace (a symbolic link is there: a file takes its place), mode 0644
file $PWD/full/f: create (the directory $PWD/full is removed and made again first), mode 0644 (default)
7 of 9 listed paths would change." "plan text"
expect_eq "$(tree)" "$before" "the tree after planning"
plan -config doc.yaml -json
expect_status 1
expect_eq "$(plan_field files action)" "replace nothing mode create replace create" "file actions"
expect_eq "$(plan_field files safety_copies)|$(plan_field files others_can_read)" \
    "1 0 0 0 0 0|False True False False True True" "copies and readers"
expect_eq "$(plan_field directories action)" "create nothing remake" "directory actions"
run_brindle -apply -config doc.yaml
expect_status 0
# A directory marked overwrite is made again by every apply: without it, all is in line.
sed -i '/path: .*\/full$/,+1d' doc.yaml
plan -config doc.yaml -json
expect_status 0
expect_eq "$(printf '%s' "$OUT" | python3 -c 'import json, sys; print(json.load(sys.stdin)["status"])')" "in line" "status"
# The safety copy apply made is not the document's business: still in line.
plan -config doc.yaml
expect_status 0
expect_eq "$(printf '%s\n' "$OUT" | tail -n 1)" "In line: apply would change nothing." "last line"

begin "-diff gives compare's report; texts that are not UTF-8 come in base64"
printf 'a\nb\n' > f
printf '\377\n' > bin
printf 'storage:\n  files:\n    - path: %s\n      contents:\n        inline: "a\\nB\\n"\n    - path: %s\n      contents:\n        inline: x\n' \
    "$PWD/f" "$PWD/bin" > doc.yaml
"$BRINDLE" -compare -config doc.yaml > compared 2>/dev/null
"$PLAN" -config doc.yaml -diff > planned; STATUS=$?
expect_status 1
grep -a -v -e '^file ' -e '^Plan of' -e 'listed paths would change' planned > reports
cmp -s compared reports || fail "the text plan's reports are not compare's"
"$PLAN" -config doc.yaml -diff -json | python3 -c 'import base64, json, sys
files = json.load(sys.stdin)["files"]
sys.stdout.buffer.write(files[0]["diff"].encode() + base64.b64decode(files[1]["diff_base64"]))' > reports
cmp -s compared reports || fail "the JSON plan's reports are not compare's"

begin "errors: a document that does not load, and unknown flags, give status 2"
printf 'storage: [\n' > bad.yaml
plan -config bad.yaml
expect_status 2
expect_eq "$LOG" "Error loading YAML file: yaml: line 2: did not find expected node content" "log"
expect_out ""
plan -nope
expect_status 2
expect_eq "$(printf '%s\n' "$RAWLOG" | head -n 1)" "flag provided but not defined: -nope" "flag error"

finish
