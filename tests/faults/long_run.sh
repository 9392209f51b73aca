#!/usr/bin/env bash
# The fault sweep with every error at every call index of every scenario (CI tries one error
# per index). Prints the counts at the end: runs, failed calls, invariant checks.
#   tests/faults/long_run.sh [BUILD_DIR]   (default build; the test build, or build-asan)
set -euo pipefail
build=${1:-build}
[ -x "$build/test_faults" ] || { echo "no $build/test_faults: build the tests first" >&2; exit 2; }
BRINDLE_FAULT_ERRORS=all "$build/test_faults"
