#!/usr/bin/env bash
# Long fuzzing runs, outside the test command: every libFuzzer target (or those named) for
# QL_FUZZ_SECONDS each (default 1800), one after the other, with scripts/fuzz.sh. What they
# find stays in build-fuzz/corpus/ for the next run; a crash stops the run and leaves its
# input in build-fuzz/<target>-crash-*. Keep a fixed crash's input in fuzz/corpus/<target>/.
# Usage: scripts/fuzz-long.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz.sh "${QL_FUZZ_SECONDS:-1800}" "$@"
