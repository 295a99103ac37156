#!/usr/bin/env bash
# Builds and runs the benchmarks against the test fixtures; prints ratios against OpenSSH.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DQUILLON_BENCH=ON >/dev/null
cmake --build build --target shell_bench list_bench transfer_bench -j "$(nproc)"
fixture_dir=$PWD/build/bench-fixtures
bash tests/fixtures/fixtures.sh start "$fixture_dir"
trap 'bash tests/fixtures/fixtures.sh stop "$fixture_dir"' EXIT
. "$fixture_dir/env.sh"
./build/bench/shell_bench
./build/bench/list_bench
./build/bench/transfer_bench
