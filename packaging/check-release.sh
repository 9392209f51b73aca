#!/usr/bin/env bash
# Builds the release files twice and checks them without installing anything on this
# machine: every file is byte-identical across the runs; the x86_64 tarball's binary is
# self-contained, hardened and small, passes the whole end-to-end suite and gives the dynamic build's
# results on a bare root; the system extension image, merged into scratch roots; the RPM's
# file list, requirements and rpmlint; the RPM installed into, run in and erased from a
# scratch root; SHA256SUMS; the release built from a git archive export. The aarch64 files
# are run by packaging/check-aarch64.sh.
# Usage: packaging/check-release.sh DYNAMIC_BINARY [OUT_DIR]
#   DYNAMIC_BINARY  a dynamically linked build of the same source (the bare-root peer)
#   OUT_DIR         where the release files are written (default dist)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Without root and private mount namespaces these checks cannot run (they lay files over a
# throwaway view of this machine); status 77 tells CTest they were skipped, and why.
if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "skipped: the package checks need root and private mount namespaces"
    exit 77
fi
[ $# -ge 1 ] || { echo "usage: $0 DYNAMIC_BINARY [OUT_DIR]" >&2; exit 2; }
dynamic=$(realpath "$1")
out=$(realpath -m "${2:-$root/dist}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-release-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The end-to-end suite runs the tarball's binary as an unprivileged user too.
chmod 755 "$scratch"
# shellcheck source=tests/release_files.sh
. "$root/packaging/tests/release_files.sh"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
for tool in rpm rpmbuild rpmlint busybox file readelf mkfs.erofs aarch64-linux-gnu-g++; do
    command -v "$tool" >/dev/null || { echo "FAIL $tool is missing (scripts/setup.sh test installs it)"; exit 1; }
done

echo "== release files, twice"
if ! bash "$root/packaging/release.sh" "$scratch/first" >"$scratch/build.log" 2>&1 ||
    ! bash "$root/packaging/release.sh" "$out" >>"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log"
    echo "FAIL building the release files"
    exit 1
fi
version=$(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=brindle-$version-x86_64-linux
tarball=$out/$name.tar.gz
rpmfile=$out/brindle-$version-1.x86_64.rpm
debfile=$out/brindle_$version-1_amd64.deb
ls -l "$out"
# Every file of both architectures: tarballs, RPMs, system extension images and the .deb.
all_files="brindle-$version-1.aarch64.rpm
brindle-$version-1.x86_64.rpm
brindle-$version-aarch64-linux.tar.gz
brindle-$version-aarch64.raw
brindle-$version-x86_64-linux.tar.gz
brindle-$version-x86_64.raw
brindle_$version-1_amd64.deb"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) && [ "$(awk '{ print $2 }' "$out/SHA256SUMS")" = "$all_files" ] \
    && ok "SHA256SUMS lists and matches the seven files" || fail "SHA256SUMS: $(cat "$out/SHA256SUMS")"
if cmp -s "$scratch/first/SHA256SUMS" "$out/SHA256SUMS"; then
    ok "two runs give byte-identical files"
else
    fail "the two runs' files differ:"
    diff "$scratch/first/SHA256SUMS" "$out/SHA256SUMS"
fi

echo "== tarball"
expected=$(expected_tarball "$name")
listing=$(tar -tzf "$tarball")
[ "$listing" = "$expected" ] && ok "file list" || { fail "file list (< expected, > tarball):"; diff <(echo "$expected") <(echo "$listing"); }
tar -tvzf "$tarball" | awk '$2 != "0/0" { bad = 1 } END { exit bad }' \
    && ok "owned by 0/0" || fail "owners: $(tar -tvzf "$tarball")"
tar -C "$scratch" -xzf "$tarball"
bin=$scratch/$name/brindle
info=$(file -b "$bin")
echo "$info"
[[ $info == *"static-pie linked"* || $info == *"statically linked"* ]] && [[ $info == *stripped* && $info != *"not stripped"* ]] \
    && ok "statically linked and stripped" || fail "binary: $info"
readelf -lW "$bin" | grep -q 'INTERP' && fail "the binary names a program interpreter" || ok "no program interpreter"
readelf -lW "$bin" | grep -q 'GNU_RELRO' && readelf -dW "$bin" | grep -q 'BIND_NOW' \
    && ok "full RELRO" || fail "no full RELRO: $(readelf -dW "$bin" | grep -E 'FLAGS|BIND')"
# Test seams stay out of the product: neither shipped build carries the fault plan, the
# descriptor labels, the recorder's controls, the knobs tests turn or the file-contexts seam.
# Read off the unstripped builds the packages were made from.
seams='injectFault|clearFaults|labelFd|startRecording|stopRecording|setBatchFileLimit|setSplitPieceBytes|setLiteralFastPath|setWorkThreads|BRINDLE_TEST_FILE_CONTEXTS'
for built in "${BRINDLE_STATIC_BUILD:-$root/build-static}/brindle" "${BRINDLE_DEB_BUILD:-$root/build-pkg}/brindle"; do
    symbols=$(nm -C "$built" 2>/dev/null)
    if ! grep -q 'brindle::' <<<"$symbols"; then
        fail "no symbols to check in $built"
        continue
    fi
    found=$({ echo "$symbols"; strings "$built"; } | grep -E -o "$seams" | sort -u | tr '\n' ' ')
    [ -z "$found" ] && ok "no test seams in $built" || fail "test seams in $built: $found"
done
size=$(stat -c %s "$bin")
[ "$size" -le $((3 * 1024 * 1024)) ] && ok "stripped size $size bytes (at most 3 MiB)" || fail "stripped size $size bytes"
grep -q '^ExecStart=/usr/local/bin/brindle ' "$scratch/$name/systemd/brindle-backup.service" \
    && ok "the tarball's service runs /usr/local/bin/brindle" || fail "the tarball's service ExecStart"
if usage=$("$bin" -h 2>&1) && [[ $usage == *"-config string"* ]]; then ok "brindle -h"; else fail "brindle -h: $usage"; fi

echo "== the end-to-end suite against the tarball's binary"
e2e_failed=()
for t in "$root"/tests/e2e/test_*.sh; do
    bash "$t" "$bin" >"$scratch/e2e.log" 2>&1
    case $? in
        0) ;;
        77) echo "skipped: $(basename "$t"): $(tail -n1 "$scratch/e2e.log")" ;;
        *) cat "$scratch/e2e.log"; e2e_failed+=("$(basename "$t")") ;;
    esac
done
[ ${#e2e_failed[@]} = 0 ] && ok "end-to-end suite" || fail "end-to-end suite: ${e2e_failed[*]}"

echo "== bare root: the tarball's binary beside the dynamic build"
bash "$root/packaging/tests/bare_root_test.sh" "$bin" "$dynamic"
case $? in 0) ;; 77) ;; *) fail "bare-root test" ;; esac

echo "== release files built from a source export, as distribution packagers build"
# git archive of the last commit (uncommitted changes are not in it), built in a folder that
# is no clone. The files must carry the commit's date, and a copy that cannot be dated must
# be refused before anything is built.
if top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) && [ "$(realpath "$top")" = "$root" ]; then
    export_tree=$scratch/export/brindle-$version
    mkdir -p "$export_tree"
    git -C "$root" archive HEAD | tar -C "$export_tree" -xf -
    commit_time=$(git -C "$root" log -1 --format=%ct)
    [ "$(cat "$export_tree/packaging/source-date")" = "$commit_time" ] \
        && ok "the export carries the commit's time" || fail "packaging/source-date in the export: $(cat "$export_tree/packaging/source-date")"
    if (cd "$scratch" && env -u SOURCE_DATE_EPOCH bash "$export_tree/packaging/release.sh" "$scratch/export-dist") \
        >"$scratch/export.log" 2>&1; then
        ok "release.sh from the export"
        export_tarball=$scratch/export-dist/$name.tar.gz
        [ "$(tar -tzf "$export_tarball")" = "$(tar -tzf "$tarball")" ] \
            && ok "the export's tarball lists the clone's files" || fail "the export's tarball lists other files"
        dates=$(TZ=UTC tar --full-time -tvzf "$export_tarball" | awk '{ print $4 "T" $5 }' | sort -u)
        [ "$dates" = "$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%dT%H:%M:%S')" ] \
            && ok "every entry dated by the commit" || fail "the export's tarball entries are dated $dates"
        mkdir "$scratch/export-x"
        warnings=$(tar -C "$scratch/export-x" -xzf "$export_tarball" 2>&1)
        [ $? = 0 ] && [ -z "$warnings" ] && ok "tar -x of the export's tarball is silent" || fail "tar -x: $warnings"
        (cd "$scratch/export-dist" && sha256sum --quiet -c SHA256SUMS) \
            && [ "$(awk '{ print $2 }' "$scratch/export-dist/SHA256SUMS")" = "$all_files" ] \
            && ok "the export's SHA256SUMS lists and matches the seven files" || fail "the export's SHA256SUMS"
    else
        cat "$scratch/export.log"
        fail "release.sh from the export"
    fi
    # A copy without git's time: no clone, packaging/source-date as it is in the repository.
    rm -rf "$export_tree/build-static" "$export_tree/build-pkg"
    git -C "$root" show HEAD:packaging/source-date > "$export_tree/packaging/source-date"
    if (cd "$scratch" && env -u SOURCE_DATE_EPOCH bash "$export_tree/packaging/release.sh" "$scratch/undated") \
        >"$scratch/undated.log" 2>&1; then
        fail "release.sh built from an undated copy"
    else
        grep -q 'cannot date the release files.*SOURCE_DATE_EPOCH' "$scratch/undated.log" \
            && [ ! -e "$export_tree/build-static" ] && [ ! -e "$scratch/undated/SHA256SUMS" ] \
            && ok "an undated copy is refused before building: $(cat "$scratch/undated.log")" \
            || fail "an undated copy: $(cat "$scratch/undated.log")"
    fi
else
    echo "skipped: the source-export build (this tree is no git clone)"
fi

echo "== the system extension image, merged into scratch roots"
bash "$root/packaging/tests/sysext_test.sh" "$out/brindle-$version-x86_64.raw" x86_64
case $? in 0) ;; 77) ;; *) fail "system extension image" ;; esac

echo "== the .deb stays dynamically linked"
dpkg-deb -x "$debfile" "$scratch/deb"
[[ $(file -b "$scratch/deb/usr/bin/brindle") == *"dynamically linked"* ]] \
    && ok ".deb binary dynamically linked" || fail ".deb binary: $(file -b "$scratch/deb/usr/bin/brindle")"

echo "== RPM"
files=$(rpm -qpl "$rpmfile")
[ "$files" = "$expected_rpm" ] && ok "rpm -qpl" || { fail "rpm -qpl (< expected, > package):"; diff <(echo "$expected_rpm") <(echo "$files"); }
requires=$(rpm -qp --requires "$rpmfile")
echo "$requires" | sed 's/^/     requires: /'
grep -q '\.so' <<<"$requires" && fail "the RPM requires a shared library" || ok "no shared library required"
[ "$(rpm -qp --qf '%{LICENSE}' "$rpmfile")" = Apache-2.0 ] && ok "License: Apache-2.0" || fail "RPM licence"
lint=$(rpmlint -r "$root/packaging/rpm/rpmlintrc" "$rpmfile" 2>&1)
lint_status=$?
summary=$(grep 'packages and' <<<"$lint")
echo "     rpmlint:$summary"
[ $lint_status = 0 ] && [[ $summary == *" 0 errors, 0 warnings"* ]] && ok rpmlint || { echo "$lint"; fail rpmlint; }

if [ "$(id -u)" != 0 ]; then
    echo "skipped: the scratch-root install needs root (rpm --root chroots for the scriptlets)"
else
    # The scratch root holds a static shell for the scriptlets and nothing else.
    r=$scratch/rpmroot
    mkdir -p "$r/bin"
    cp "$(command -v busybox)" "$r/bin/busybox"
    ln -s busybox "$r/bin/sh"
    db=(--root "$r" --dbpath /var/lib/rpm)
    # A running systemd as the scriptlets see it: /run/systemd/system, and a systemctl that
    # records what it is asked (it needs a working /dev/null for the scriptlets' redirects).
    scriptlets=yes
    mkdir -p "$r/dev" "$r/run/systemd/system" "$r/usr/bin"
    mknod -m 666 "$r/dev/null" c 1 3 2>/dev/null && echo >"$r/dev/null" 2>/dev/null || scriptlets=no
    printf '#!/bin/sh\necho "$*" >> /systemctl.log\n' >"$r/usr/bin/systemctl"
    chmod 755 "$r/usr/bin/systemctl"
    # Debian's rpm warns on every install that it is not Debian's package tool: kept apart.
    rpm "${db[@]}" --initdb && rpm "${db[@]}" --nodeps -i "$rpmfile" 2>"$scratch/rpm.log" \
        && ok "rpm --root --nodeps -i" || fail "rpm --root --nodeps -i: $(cat "$scratch/rpm.log")"
    grep -v '^rpm: \(RPM should not be used\|However assuming\)' "$scratch/rpm.log"
    [ -x "$r/usr/bin/brindle" ] && [ -f "$r/usr/share/zsh/site-functions/_brindle" ] \
        && [ -f "$r/usr/lib/systemd/system/brindle-backup.timer" ] && ok "files in place" || fail "files missing after install"
    mkdir -p "$r/scratch"
    cp "$r/usr/share/doc/brindle/examples/site.yaml" "$r/scratch/"
    chroot=$(command -v chroot)
    run_in_root() { env -i PATH=/usr/bin:/bin "$chroot" "$r" /bin/sh -c "cd /scratch && $1"; }
    if usage=$(run_in_root 'brindle -h' 2>&1) && [[ $usage == *"-config string"* ]]; then
        ok "installed brindle -h"
    else
        fail "installed brindle -h: $usage"
    fi
    diff_out=$(run_in_root 'brindle -config site.yaml -compare' 2>"$scratch/compare.log")
    [ $? = 0 ] && [[ $diff_out == *"+++ yaml: app/app.conf"* ]] \
        && ok "installed brindle compares the example" || fail "installed compare: $diff_out $(cat "$scratch/compare.log")"
    rm -rf "$r/scratch"
    # A dated document of the daily backup outlives the package.
    mkdir -p -m 0700 "$r/var/lib/brindle"
    echo kept > "$r/var/lib/brindle/2026-01-01-db1.yaml"
    rpm "${db[@]}" -e brindle 2>"$scratch/rpm.log" && ok "rpm --root -e" || fail "rpm --root -e: $(cat "$scratch/rpm.log")"
    grep -v '^rpm: \(RPM should not be used\|However assuming\)' "$scratch/rpm.log"
    if [ $scriptlets = yes ]; then
        calls=$(cat "$r/systemctl.log" 2>/dev/null)
        [ "$calls" = "daemon-reload
--no-reload disable --now brindle-backup.timer
daemon-reload" ] && ok "scriptlets: reload on install, timer off and reload on erase" \
            || fail "scriptlets called systemctl with: $calls"
    else
        echo "skipped: scriptlet calls (no usable device node in $scratch)"
    fi
    rm -rf "$r/usr/bin/systemctl" "$r/systemctl.log" "$r/dev" "$r/run"
    left=$(cd "$r" && find . ! -type d ! -path './var/lib/rpm/*' ! -path './bin/*' | LC_ALL=C sort)
    [ "$left" = "./var/lib/brindle/2026-01-01-db1.yaml" ] \
        && ok "erase leaves only /var/lib/brindle's contents" || fail "left after erase: $left"
    for d in usr/share/doc/brindle usr/share/licenses/brindle; do
        [ ! -e "$r/$d" ] || fail "$d left after erase"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures release check(s) failed"
    exit 1
fi
echo "Release checks passed."
