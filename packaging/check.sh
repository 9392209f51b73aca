#!/usr/bin/env bash
# Builds the Debian package and checks it without installing anything on this machine:
# lintian, its file list and control fields, the extracted binary run in a scratch folder,
# the man page, the completions, the systemd units, the tmpfiles rule, and an install and
# removal inside a throwaway overlay of the root file system.
# Usage: packaging/check.sh [BUILD_DIR]   (default build-pkg)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Without root and private mount namespaces these checks cannot run (they lay files over a
# throwaway view of this machine); status 77 tells CTest they were skipped, and why.
if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "skipped: the package checks need root and private mount namespaces"
    exit 77
fi
build=${1:-$root/build-pkg}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

echo "== building the package"
if ! bash "$root/packaging/build-deb.sh" "$build" >"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log"
    echo "FAIL building the package"
    exit 1
fi
deb=$(ls "$build"/brindle_*.deb)
echo "$deb"

echo "== lintian"
# Errors and warnings fail; each tag that does not apply is overridden in the package's
# overrides file, with its reason.
status=0
report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
report=$(grep -v 'running with root privileges' <<<"$report" || true)
[ -z "$report" ] || echo "$report"
if [ "$status" = 0 ]; then ok lintian; else fail "lintian (status $status)"; fi

echo "== package contents"
expected="./usr/bin/brindle
./usr/bin/brindle-plan
./usr/lib/systemd/system/brindle-backup.service
./usr/lib/systemd/system/brindle-backup.timer
./usr/lib/tmpfiles.d/brindle.conf
./usr/share/bash-completion/completions/brindle
./usr/share/doc/brindle/changelog.Debian.gz
./usr/share/doc/brindle/copyright
./usr/share/doc/brindle/examples/site.yaml
./usr/share/fish/vendor_completions.d/brindle.fish
./usr/share/lintian/overrides/brindle
./usr/share/man/man1/brindle-plan.1.gz
./usr/share/man/man1/brindle.1.gz
./usr/share/zsh/vendor-completions/_brindle"
dpkg-deb -c "$deb"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
if [ "$files" = "$expected" ]; then
    ok "file list"
else
    fail "file list differs (< expected, > in the package):"
    diff <(echo "$expected") <(echo "$files") || true
fi
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = admin ] && ok "Section admin" || fail "Section is $(field Section)"
# One version, set in CMakeLists.txt: the changelog and the man page must name it too.
version=$(field Version)
changelog=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/brindle/changelog.Debian.gz | zcat | head -n1)
[[ $changelog == "brindle ($version) "* ]] && ok "changelog names $version" || fail "changelog starts: $changelog"
grep -q "^\.TH BRINDLE 1 .*\"brindle ${version%-*}\"" "$root/packaging/man/brindle.1" \
    && ok "man page names ${version%-*}" || fail "man page .TH does not name brindle ${version%-*}"
depends=$(field Depends)
for lib in libc6 libstdc++6 libyaml-0-2 libicu libselinux1; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
ok "Depends: $depends"
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '$1 !~ /^d/ && $6 ~ /(postinst|prerm|postrm)$/ && $1 != "-rwxr-xr-x" { bad = 1 } END { exit bad }' \
    && ok "maintainer scripts executable" || fail "maintainer script permissions"

echo "== the extracted package"
tree=$scratch/tree
dpkg-deb -x "$deb" "$tree"
bin=$tree/usr/bin/brindle
info=$(file -b "$bin")
[[ $info == *stripped* && $info != *"not stripped"* && $info == *BuildID* ]] \
    && ok "binary stripped, with a build id" || fail "binary: $info"

if usage=$("$bin" -h 2>&1) && [[ $usage == *"-config string"* ]]; then
    ok "brindle -h"
else
    fail "brindle -h: $usage"
fi

# The example document lists relative paths only: every run below stays in the scratch
# folder it is started in.
work=$scratch/work
mkdir "$work"
cp "$tree/usr/share/doc/brindle/examples/site.yaml" "$work/"
if grep -E '^\s*-?\s*path:\s*/' "$work/site.yaml"; then
    fail "the example document lists an absolute path; it would touch this machine"
else
    (
        cd "$work"
        before=$("$bin" -config site.yaml -compare 2>/dev/null)
        [[ $before == *"+++ yaml: app/app.conf"* ]] || { echo "compare before apply: $before"; exit 1; }
        "$bin" -config site.yaml -apply 2>/dev/null
        after=$("$bin" -config site.yaml -compare 2>"$scratch/compare.log")
        [ -z "$after" ] || { echo "compare after apply: $after"; exit 1; }
        grep -q "Configs are identical: app/app.conf" "$scratch/compare.log"
    ) && ok "compare, apply, compare on the example document" || fail "the example document"
fi

# What the backup service relies on: a missing document ends the backup with the load
# error and status 1, and no dated document is written.
empty=$scratch/empty
mkdir "$empty"
status=0
(cd "$empty" && "$bin" -config "$empty/missing.yaml" -backup) 2>"$scratch/backup.log" || status=$?
if [ "$status" = 1 ] && grep -q "Error loading YAML file: open $empty/missing.yaml" "$scratch/backup.log" \
    && [ -z "$(ls -A "$empty")" ]; then
    ok "backup from a missing document fails with status 1 and writes nothing"
else
    fail "backup from a missing document: status $status, $(cat "$scratch/backup.log"), $(ls -A "$empty")"
fi

echo "== man page"
lint=$(zcat "$tree/usr/share/man/man1/brindle.1.gz" | mandoc -T lint 2>&1) || true
[ -z "$lint" ] && ok "mandoc -T lint" || fail "mandoc -T lint: $lint"
zcat "$tree/usr/share/man/man1/brindle.1.gz" | cmp -s - "$root/packaging/man/brindle.1" \
    && ok "packaged man page is the source" || fail "packaged man page differs from the source"

echo "== completion"
bash "$root/packaging/tests/completion_test.sh" \
    "$tree/usr/share/bash-completion/completions/brindle" \
    "$tree/usr/share/zsh/vendor-completions/_brindle" \
    "$tree/usr/share/fish/vendor_completions.d/brindle.fish" || fail "completion tests"

echo "== systemd units"
# verify wants ExecStart's binary at /usr/bin/brindle and the Documentation= page reachable
# through man: in a private mount namespace /usr/bin gets the extracted binary laid over it,
# and MANPATH points at the extracted pages. Nothing outside the namespace changes.
units=$tree/usr/lib/systemd/system
if out=$(MANPATH=$tree/usr/share/man unshare -m --propagation private sh -c '
        mount -t overlay overlay -o "lowerdir=$1:/usr/bin" /usr/bin &&
        systemd-analyze verify "$2/brindle-backup.service" "$2/brindle-backup.timer"' \
        sh "$tree/usr/bin" "$units" 2>&1) && [ -z "$out" ]; then
    ok "systemd-analyze verify"
else
    fail "systemd-analyze verify: $out"
fi
bash "$root/packaging/tests/tmpfiles_test.sh" "$tree/usr/lib/tmpfiles.d/brindle.conf" || fail "tmpfiles rule"

echo "== install and remove, in a throwaway view of this machine's root"
bash "$root/packaging/tests/install_test.sh" "$deb" || fail "install test"

if [ "$failures" -ne 0 ]; then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "Package checks passed."
