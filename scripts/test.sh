#!/usr/bin/env bash
# Installs what is missing, builds once, starts the shared test fixtures (sshd, agent,
# keyring, display) and runs every test: style, types, the thread-safety analysis (a clang
# build of the backend), short runs of every fuzz target, C++ unit and integration tests, the
# page's unit and property tests and the end-to-end tests of the real app.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${QL_BUILD_DIR:-build}
export QL_BUILD_DIR=$root/$build_dir

bash scripts/deps.sh
bash scripts/build.sh

echo "== style and types"
bash scripts/check-format.sh
bash scripts/check-windows.sh
npx --no-install tsc -p jsconfig.json
npx --no-install tsc -p jsconfig.tests.json
npx --no-install prettier --check ui tests/ui tests/e2e tests/fixtures
echo "== thread-safety analysis"
bash scripts/check-threads.sh
echo "== fuzzing: a few seconds per target (long runs: scripts/fuzz-long.sh)"
bash scripts/fuzz.sh 5

fixture_dir=$root/$build_dir/fixtures
bash tests/fixtures/fixtures.sh start "$fixture_dir"
trap 'bash tests/fixtures/fixtures.sh stop "$fixture_dir"' EXIT
# shellcheck disable=SC1091
. "$fixture_dir/env.sh"

echo "== fixtures"
node --test tests/fixtures/
echo "== C++ tests"
ctest --test-dir "$build_dir" --output-on-failure -j 2
echo "== page unit tests"
node --test tests/ui/
echo "== end-to-end tests"
node --test --test-concurrency=1 tests/e2e/
