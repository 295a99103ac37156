#!/usr/bin/env bash
# Configures (once) and builds the executable and the C++ tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QL_BUILD_DIR:-build}
# Let ccache reuse objects across clones of the repository (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j "$(nproc)"
