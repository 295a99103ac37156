#!/usr/bin/env bash
# Clang's thread-safety analysis over the backend: builds the layer libraries (quillon_commands
# pulls in every one of them; not the GUI executable, not the tests) with clang into build-tsa/,
# with -Wthread-safety and every warning an error, so a member touched without the lock that
# guards it (GUARDED_BY, core/thread_annotations.h) fails. Nothing is linked or run; objects
# come from ccache when unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-tsa
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
if [ ! -f "$build_dir/build.ninja" ]; then
    # No build type: the analysis runs in the front end, so optimising would only cost time.
    CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DQUILLON_TESTS=OFF \
        -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" >/dev/null
fi
cmake --build "$build_dir" --target quillon_commands -j "$(nproc)"
