#!/usr/bin/env bash
# The aarch64 release files, cross-built here and run under qemu-user: the tarball's binary
# is an aarch64 static-pie, hardened and stripped, passes the whole end-to-end suite and
# gives the dynamic x86_64 build's results on a bare root; the RPM's architecture, file
# list, requirements and rpmlint; the system extension image's contents, its refusal by a
# merge on this x86_64 machine and its binary run. Nothing is installed on this machine.
# Where qemu-user (package qemu-user-static) is missing, or a binary of this architecture
# cannot be started through it, the checks are skipped with status 77.
# Usage: packaging/check-aarch64.sh DYNAMIC_BINARY [OUT_DIR]
#   DYNAMIC_BINARY  a dynamically linked build of the same source (the bare-root peer)
#   OUT_DIR         where the aarch64 release files are written (default: a scratch folder)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null \
    || skip "the aarch64 checks need root and private mount namespaces"
# A registered binfmt handler is not needed: every run names the emulator.
emulator=$(command -v qemu-aarch64-static || command -v qemu-aarch64) \
    || skip "qemu-user is missing (apt install qemu-user-static): the aarch64 binary cannot run here"
[ $# -ge 1 ] || { echo "usage: $0 DYNAMIC_BINARY [OUT_DIR]" >&2; exit 2; }
dynamic=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-aarch64-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The end-to-end suite runs the binary as an unprivileged user too.
chmod 755 "$scratch"
out=$(realpath -m "${2:-$scratch/dist}")
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
for tool in aarch64-linux-gnu-g++ rpm rpmbuild rpmlint busybox file readelf mkfs.erofs; do
    command -v "$tool" >/dev/null || { echo "FAIL $tool is missing (scripts/setup.sh test installs it)"; exit 1; }
done
# shellcheck source=tests/release_files.sh
. "$root/packaging/tests/release_files.sh"

echo "== aarch64 release files (cross-built)"
if ! BRINDLE_ARCHES=aarch64 bash "$root/packaging/release.sh" "$out" >"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log"
    echo "FAIL building the aarch64 release files"
    exit 1
fi
version=$(sed -n 's/^project(brindle VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=brindle-$version-aarch64-linux
tarball=$out/$name.tar.gz
rpmfile=$out/brindle-$version-1.aarch64.rpm
image=$out/brindle-$version-aarch64.raw
ls -l "$out"

echo "== tarball"
listing=$(tar -tzf "$tarball")
expected=$(expected_tarball "$name")
[ "$listing" = "$expected" ] && ok "file list" || { fail "file list (< expected, > tarball):"; diff <(echo "$expected") <(echo "$listing"); }
tar -C "$scratch" -xzf "$tarball"
bin=$scratch/$name/brindle
info=$(file -b "$bin")
echo "$info"
[[ $info == *"ARM aarch64"* && $info == *"static-pie linked"* && $info == *stripped* && $info != *"not stripped"* ]] \
    && ok "aarch64, static-pie, stripped" || fail "binary: $info"
readelf -lW "$bin" | grep -q 'INTERP' && fail "the binary names a program interpreter" || ok "no program interpreter"
readelf -lW "$bin" | grep -q 'GNU_RELRO' && readelf -dW "$bin" | grep -q 'BIND_NOW' \
    && ok "full RELRO" || fail "no full RELRO: $(readelf -dW "$bin" | grep -E 'FLAGS|BIND')"
size=$(stat -c %s "$bin")
[ "$size" -le $((3 * 1024 * 1024)) ] && ok "stripped size $size bytes (at most 3 MiB)" || fail "stripped size $size bytes"

# The binary must actually start under the emulator before anything is judged by its runs.
cd "$scratch" || exit 1
if ! usage=$("$emulator" "$bin" -h 2>&1) || [[ $usage != *"-config string"* ]]; then
    echo "$usage"
    skip "$emulator cannot run the aarch64 binary"
fi
ok "brindle -h under $(basename "$emulator")"

echo "== the end-to-end suite against the aarch64 binary, under $(basename "$emulator")"
# The tests run the binary by its path; this one starts it under the emulator with the
# name it was called by, as the program prints it in its usage text.
runner=$scratch/bin/brindle
mkdir -p "$scratch/bin"
printf '#!/bin/sh\nexec %s -0 "$0" %s "$@"\n' "$emulator" "$bin" > "$runner"
# brindle-plan beside it, as the tarball has it, for the plan's tests.
printf '#!/bin/sh\nexec %s -0 "$0" %s "$@"\n' "$emulator" "$scratch/$name/brindle-plan" > "$runner-plan"
chmod 755 "$scratch/bin" "$runner" "$runner-plan"
e2e_failed=()
for t in "$root"/tests/e2e/test_*.sh; do
    bash "$t" "$runner" >"$scratch/e2e.log" 2>&1
    case $? in
        0) ;;
        77) echo "skipped: $(basename "$t"): $(tail -n1 "$scratch/e2e.log")" ;;
        *) cat "$scratch/e2e.log"; e2e_failed+=("$(basename "$t")") ;;
    esac
done
[ ${#e2e_failed[@]} = 0 ] && ok "end-to-end suite" || fail "end-to-end suite: ${e2e_failed[*]}"

echo "== bare root: the aarch64 binary beside the dynamic x86_64 build"
bash "$root/packaging/tests/bare_root_test.sh" "$bin" "$dynamic" "$emulator"
case $? in 0) ;; 77) ;; *) fail "bare-root test" ;; esac

echo "== RPM"
[ "$(rpm -qp --qf '%{ARCH}' "$rpmfile" 2>/dev/null)" = aarch64 ] && ok "architecture aarch64" \
    || fail "RPM architecture: $(rpm -qp --qf '%{ARCH}' "$rpmfile")"
files=$(rpm -qpl "$rpmfile" 2>/dev/null)
[ "$files" = "$expected_rpm" ] && ok "rpm -qpl" || { fail "rpm -qpl (< expected, > package):"; diff <(echo "$expected_rpm") <(echo "$files"); }
requires=$(rpm -qp --requires "$rpmfile" 2>/dev/null)
grep -q '\.so' <<<"$requires" && fail "the RPM requires a shared library: $requires" || ok "no shared library required"
rpm2cpio "$rpmfile" | (mkdir "$scratch/rpm" && cd "$scratch/rpm" && cpio -idm --quiet ./usr/bin/brindle)
cmp -s "$scratch/rpm/usr/bin/brindle" "$bin" && ok "the RPM's binary is the tarball's" || fail "the RPM's binary differs from the tarball's"
lint=$(rpmlint -r "$root/packaging/rpm/rpmlintrc" "$rpmfile" 2>&1)
lint_status=$?
summary=$(grep 'packages and' <<<"$lint")
echo "     rpmlint:$summary"
[ $lint_status = 0 ] && [[ $summary == *" 0 errors, 0 warnings"* ]] && ok rpmlint || { echo "$lint"; fail rpmlint; }

echo "== the system extension image"
bash "$root/packaging/tests/sysext_test.sh" "$image" aarch64 "$emulator"
case $? in 0) ;; 77) ;; *) fail "system extension image" ;; esac

if [ "$failures" -ne 0 ]; then
    echo "$failures aarch64 check(s) failed"
    exit 1
fi
echo "aarch64 checks passed."
