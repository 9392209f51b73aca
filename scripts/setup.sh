#!/usr/bin/env bash
# Set-up on a Debian 12 machine, from a fresh clone: installs the Debian packages that are
# missing, builds, then either runs the tool on the bundled example in a scratch folder
# ("example", the default) or builds and runs the whole test suite ("test").
set -euo pipefail

mode=${1:-example}
case "$mode" in example|test) ;; *) echo "usage: $0 [example|test]" >&2; exit 2 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

packages=(
    build-essential cmake make pkg-config   # compiler and build
    libyaml-dev libicu-dev                  # YAML events, Unicode properties
    libselinux1-dev                         # SELinux file labels (with PCRE2 and libsepol)
)
if [ "$mode" = test ]; then
    packages+=(
        googletest libgtest-dev libgmock-dev libbenchmark-dev  # tests and benchmarks
        clang libclang-rt-14-dev                                # fuzzing with sanitizers
        clang-tidy                                              # optional lint (tidy preset)
        util-linux mount hostname                              # private namespaces in tests
        acl attr strace                                        # ACLs and labels; manual examples
        diffutils tar time                                     # benchmark baselines
        dpkg-dev lintian mandoc man-db bash-completion zsh fish systemd file  # package checks
        rpm rpmlint busybox-static                             # the RPM, bare-root checks
        erofs-utils                                            # the system extension image
        crossbuild-essential-arm64 qemu-user-static            # aarch64: cross-build, run
        libyaml-dev:arm64 libicu-dev:arm64 libselinux1-dev:arm64  # aarch64 libraries
        ansible-core ansible-lint                              # the Ansible collection's checks
        chromium                                               # the drift report's page, headless
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    # The aarch64 libraries come from the arm64 side of the archive (multiarch).
    if [[ " ${missing[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $sudo dpkg --add-architecture arm64
    fi
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)

if [ "$mode" = example ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j"$jobs"
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-example.XXXXXX")
    cp examples/site.yaml "$scratch/"
    cd "$scratch"
    echo
    echo "== Scratch folder: $scratch"
    echo "== brindle -config site.yaml -apply (creates app/ and its files here)"
    "$root/build-release/brindle" -config site.yaml -apply
    echo "== brindle -config site.yaml -compare (nothing differs yet)"
    "$root/build-release/brindle" -config site.yaml -compare
    echo "port = 8081" >> app/app.conf
    echo "== after appending a line to app/app.conf: brindle -config site.yaml -compare"
    "$root/build-release/brindle" -config site.yaml -compare
    if command -v systemctl >/dev/null; then
        echo "== brindle -config site.yaml -backup (writes the dated document here)"
        "$root/build-release/brindle" -config site.yaml -backup && cat ./*-*.yaml
    fi
    exit 0
fi

# The whole test suite: a normal build, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and short runs of the fuzz targets. Every build is a preset of
# CMakePresets.json, as builds by hand and the packages' are.
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
# Unit and end-to-end tests here; the package and Ansible checks come last, below.
ctest --preset default -j"$jobs" -LE 'package|ansible'
# The fault sweep's counts, for the log (tests/faults/long_run.sh tries every error).
build/test_faults --gtest_brief=1 | grep '^fault sweep:'

# The asan test preset sets the sanitizers' options and leaves out the package and Ansible checks.
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

# ThreadSanitizer over the tests of the threaded parts (the split reader, loading, the write
# pipeline, the two-thread work list, file apply, the safety copies and compare): the tests
# labelled `threads` and their programs (target threaded_tests).
cmake --preset tsan >/dev/null
cmake --build build-tsan --target threaded_tests -j"$jobs"
ctest --preset tsan

# The fuzz option instruments the build itself; each target runs 30 s from the seed corpus.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
fuzz_corpus=$(mktemp -d)
BRINDLE_FUZZ_CORPUS="$fuzz_corpus" bash fuzz/run.sh -t 30 -b build-fuzz
rm -rf "$fuzz_corpus"

# ---- Package and release stage: the .deb (lintian, contents, the extracted binary, man
# page, completion, units), the self-contained build (the tool alone), the whole end-to-end
# suite and a bare root against it, the RPM (rpmlint, an install into a scratch root), the
# system extension image merged into scratch roots, the release files of both architectures
# built twice (byte-identical) in dist/ and once from a git archive export; then the aarch64
# files run under qemu-user (the end-to-end suite, a bare root; skipped without qemu);
# nothing is installed here.
# --- The Ansible collection: lint, docs, sanity, unit tests, simulated fleet.
# Through CTest, which reports each as passed, failed, or skipped with its reason.
ctest --preset default -L 'package|ansible'

echo "All test stages passed."
