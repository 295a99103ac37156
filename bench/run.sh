#!/usr/bin/env bash
# Builds and runs the benchmarks against the test fixtures; prints ratios against OpenSSH.
# The build is scripts/build.sh's own (build/, Ninja, RelWithDebInfo) with the benchmarks on.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath -m "${QL_BUILD_DIR:-build}")
export QL_BUILD_DIR=$build_dir
bash scripts/deps.sh
bash scripts/build.sh -DQUILLON_BENCH=ON
fixture_dir=$build_dir/bench-fixtures
bash tests/fixtures/fixtures.sh start "$fixture_dir"
trap 'bash tests/fixtures/fixtures.sh stop "$fixture_dir"' EXIT
. "$fixture_dir/env.sh"
"$build_dir/bench/shell_bench"
"$build_dir/bench/list_bench"
node bench/list_page_bench.mjs
"$build_dir/bench/transfer_bench"
node bench/terminal_bench.mjs
node bench/app_bench.mjs
node bench/compare_bench.mjs
