#!/usr/bin/env bash
# The power-cut explorer with a wide search: many seeds, many states per crash point and many
# later clean runs. Usage: long_run.sh BUILD_DIR [SEEDS] [STATES_PER_POINT]
set -uo pipefail
build=${1:?usage: long_run.sh BUILD_DIR [SEEDS] [STATES_PER_POINT]}
seeds=${2:-20}
states=${3:-4096}
test -x "$build/test_crash" || { echo "no $build/test_crash: build the test_crash target" >&2; exit 2; }
failed=0
for seed in $(seq 1 "$seeds"); do
    out=$(BRINDLE_CRASH_SEED=$seed BRINDLE_CRASH_STATES=$states BRINDLE_CRASH_RERUNS=64 \
        "$build/test_crash" 2>&1)
    rc=$?
    echo "seed $seed: status $rc"
    grep -E '^\[ crash|Failure|power cut' <<<"$out" | sed 's/^/  /'
    [ "$rc" -eq 0 ] || failed=1
done
exit "$failed"
