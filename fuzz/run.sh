#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (it builds nothing) for a given time each, one
# after the other, keeping each target's corpus between runs, and ends with a table of the
# figures: executions, coverage (cov/ft), corpus size, and whether the target failed.
#
#   fuzz/run.sh [-t SECONDS] [-b BUILD_DIR] [TARGET...] [-- LIBFUZZER_OPTION...]
#
# No TARGET: every *_fuzz program in the build directory (default build-fuzz). Each target's
# corpus lives in ${BRINDLE_FUZZ_CORPUS:-~/.cache/brindle-fuzz}/TARGET, outside the clone,
# and is seeded from fuzz/corpus/ (its files, and fuzz/corpus/TARGET/ when there is one).
# Inputs that fail are written to .../TARGET-artifacts/. Exit status 1 when any target failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build="$root/build-fuzz"
targets=()
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        -t) seconds=${2:?-t needs a number of seconds}; shift 2 ;;
        -b) build=${2:?-b needs a build directory}; shift 2 ;;
        -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        --) shift; extra=("$@"); break ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) targets+=("${1%_fuzz}_fuzz"); shift ;;
    esac
done
case "$seconds" in ''|*[!0-9]*) echo "-t wants whole seconds, not: $seconds" >&2; exit 2 ;; esac
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$build"/*_fuzz; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in $build (configure with CXX=clang++ -DBRINDLE_FUZZ=ON and build)" >&2
    exit 2
fi

store=${BRINDLE_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/brindle-fuzz}
logs=$(mktemp -d "${TMPDIR:-/tmp}/brindle-fuzz-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT
summary=()
failed=0
for t in "${targets[@]}"; do
    exe="$build/$t"
    if [ ! -x "$exe" ]; then
        echo "no such target: $exe" >&2
        failed=1
        summary+=("$(printf '%-26s %s' "$t" "missing")")
        continue
    fi
    corpus="$store/$t"
    artifacts="$store/$t-artifacts"
    mkdir -p "$corpus" "$artifacts"
    find "$root/fuzz/corpus" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
    [ -d "$root/fuzz/corpus/$t" ] && find "$root/fuzz/corpus/$t" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
    echo "== $t for $seconds s, corpus $corpus"
    log="$logs/$t.log"
    "$exe" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$log" 2>&1
    status=$?
    grep -E "^#[0-9]+" "$log" | tail -n 1
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    units=$(find "$corpus" -maxdepth 1 -type f | wc -l)
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FAILED (status $status; see $artifacts)"
        failed=1
        grep -E 'ERROR|SUMMARY|==[0-9]+==|runtime error|Test unit written' "$log" | head -n 20
    fi
    summary+=("$(printf '%-26s %12s %7s %8s %8s  %s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" "$result")")
done

echo
printf '%-26s %12s %7s %8s %8s  %s\n' target executions cov ft corpus result
printf '%s\n' "${summary[@]}"
exit "$failed"
