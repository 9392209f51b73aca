#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build (it builds nothing) for a given time each, one
# after the other, keeping each target's corpus between runs, and ends with a table of the
# figures: executions, coverage (cov/ft), corpus size, CPU seconds, and whether it failed.
#
#   fuzz/run.sh [-t SECONDS | -c CPU_SECONDS] [-b BUILD_DIR] [TARGET...] [-- LIBFUZZER_OPTION...]
#
# -t: wall-clock seconds per target. -c: all targets at once, each stopped once its own
# process has used that much CPU time, so a long run on a busy machine still gives each the
# CPU time asked for (run it under nice to leave the machine usable meanwhile).
#
# No TARGET: every *_fuzz program in the build directory (default build-fuzz). Each target's
# corpus lives in ${BRINDLE_FUZZ_CORPUS:-~/.cache/brindle-fuzz}/TARGET, outside the clone,
# and is seeded from fuzz/corpus/ (its files, and fuzz/corpus/TARGET/ when there is one) and
# from the shared rule tables in tests/data that the target checks.
# Inputs that fail are written to .../TARGET-artifacts/. Exit status 1 when any target failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
cpu=
build="$root/build-fuzz"
targets=()
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        -t) seconds=${2:?-t needs a number of seconds}; shift 2 ;;
        -c) cpu=${2:?-c needs a number of CPU seconds}; shift 2 ;;
        -b) build=${2:?-b needs a build directory}; shift 2 ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        --) shift; extra=("$@"); break ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) targets+=("${1%_fuzz}_fuzz"); shift ;;
    esac
done
case "$seconds" in ''|*[!0-9]*) echo "-t wants whole seconds, not: $seconds" >&2; exit 2 ;; esac
case "$cpu" in *[!0-9]*) echo "-c wants whole seconds, not: $cpu" >&2; exit 2 ;; esac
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
# CPU seconds (user + system) a process has used so far, from /proc.
cpu_of() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    read -r -a f <<<"$stat"
    echo $(( (f[11] + f[12]) / $(getconf CLK_TCK) ))
}

# Seeds from a shared rule table in tests/data: the first field of each row, unescaped, between
# PREFIX and SUFFIX (both read by printf %b), one file a row, never over an existing one.
seed_table() {  # seed_table TABLE CORPUS [PREFIX SUFFIX]
    local table=$1 corpus=$2 prefix=${3:-} suffix=${4:-} n=0 line text name
    while IFS= read -r line; do
        n=$((n + 1))
        case $line in ''|'#'*) continue ;; esac
        text=${line%%$'\t'*}
        text=${text#\"}
        text=${text%\"}
        name="$corpus/${table%.txt}-$n"
        [ -e "$name" ] || printf '%b%b%b' "$prefix" "$text" "$suffix" >"$name"
    done <"$root/tests/data/$table"
}

# Runs one target and leaves its table row in $logs/TARGET.row.
run_one() {
    local t=$1 exe="$build/$1"
    if [ ! -x "$exe" ]; then
        echo "no such target: $exe" >&2
        printf '%-26s %s\n' "$t" "missing" >"$logs/$t.row"
        return 1
    fi
    local corpus="$store/$t" artifacts="$store/$t-artifacts" log="$logs/$t.log"
    mkdir -p "$corpus" "$artifacts"
    find "$root/fuzz/corpus" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
    [ -d "$root/fuzz/corpus/$t" ] && find "$root/fuzz/corpus/$t" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
    case $t in
        mode_flags_fuzz) seed_table mode_strings.txt "$corpus" ;;
        uncomment_fuzz) seed_table proxy_uncomment.txt "$corpus" ;;
        # The words as a boolean field, where all of the lists count.
        load_config_fuzz) seed_table yaml_words.txt "$corpus" \
            'storage:\n  directories:\n    - path: /d\n      overwrite: ' '\n' ;;
    esac
    local limit=$seconds used=0 now stopped=0 status
    if [ -n "$cpu" ]; then
        limit=$((cpu * 1000))   # the CPU watch below ends the run, not the clock
        echo "== $t until $cpu CPU seconds, corpus $corpus"
    else
        echo "== $t for $seconds s, corpus $corpus"
    fi
    "$exe" -max_total_time="$limit" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$log" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 5
        now=$(cpu_of "$pid") && used=$now
        if [ -n "$cpu" ] && [ "$used" -ge "$cpu" ] && [ "$stopped" -eq 0 ]; then
            kill -INT "$pid"   # libFuzzer prints its final figures on SIGINT
            stopped=1
        fi
    done
    wait "$pid"
    status=$?
    # libFuzzer exits 72 when interrupted, which is how a CPU-time run ends.
    [ "$stopped" -eq 1 ] && [ "$status" -eq 72 ] && status=0
    local execs last cov ft units result=ok
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    echo "$t: $last"
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    units=$(find "$corpus" -maxdepth 1 -type f | wc -l)
    if [ "$status" -ne 0 ]; then
        result="FAILED (status $status; see $artifacts)"
        grep -E 'ERROR|SUMMARY|==[0-9]+==|runtime error|Test unit written' "$log" | head -n 20
    fi
    printf '%-26s %12s %7s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$units" \
        "$used" "$result" >"$logs/$t.row"
    [ "$status" -eq 0 ]
}

failed=0
if [ -n "$cpu" ]; then
    pids=()
    for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
    for t in "${targets[@]}"; do run_one "$t" || failed=1; done
fi

echo
printf '%-26s %12s %7s %8s %8s %8s  %s\n' target executions cov ft corpus cpu_s result
for t in "${targets[@]}"; do cat "$logs/$t.row"; done
exit "$failed"
