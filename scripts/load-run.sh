#!/usr/bin/env bash
# The long load run: tests/e2e/load.test.mjs for 10 minutes (or the seconds given) against
# fixtures of its own. The test command runs the same test for 60 s. The curve of memory,
# threads and descriptors lands in build/load/.
#   scripts/load-run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
fixtures=$PWD/build/load-fixtures
[ -x build/src/quillon ] || { echo "load-run: build first (scripts/build.sh)" >&2; exit 1; }
bash tests/fixtures/fixtures.sh start "$fixtures"
trap 'bash tests/fixtures/fixtures.sh stop "$fixtures"' EXIT
# shellcheck disable=SC1091
. "$fixtures/env.sh"
QL_LOAD_SECONDS=$seconds node --test --test-concurrency=1 --test-timeout=$(((seconds + 600) * 1000)) \
    tests/e2e/load.test.mjs
