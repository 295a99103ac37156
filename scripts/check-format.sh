#!/usr/bin/env bash
# Fails when a C++ source differs from its clang-format form.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror
