#!/usr/bin/env bash
# Configures (once) and builds the executable and the C++ tests into build/ with Ninja,
# RelWithDebInfo. Arguments are further CMake options for that configuration (bench/run.sh
# adds -DQUILLON_BENCH=ON); they stay in its cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QL_BUILD_DIR:-build}
# Let ccache reuse objects across clones of the repository (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if [ -f "$build_dir/CMakeCache.txt" ] && [ ! -f "$build_dir/build.ninja" ]; then
    # Configured with another generator (older bench/run.sh used the default one): CMake
    # cannot switch in place, so that configuration goes; the objects come back from ccache.
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
elif [ $# -gt 0 ]; then
    cmake -S . -B "$build_dir" "$@" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)"
