#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (only their pure sources, not the
# app) and runs the `ls` listing parser's target for a bounded time. Fails on any crash,
# sanitizer report or broken invariant; the input that caused it is left in build-fuzz/.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build_dir=build-fuzz

if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF
fi
cmake --build "$build_dir" -j 1 --target ls_parse_fuzz

# New inputs go to the first folder; the checked-in seeds stay untouched.
corpus=$build_dir/corpus/ls_parse
mkdir -p "$corpus"
"$build_dir/fuzz/ls_parse_fuzz" \
    -max_total_time="$seconds" \
    -dict=fuzz/ls_parse.dict \
    -artifact_prefix="$build_dir/" \
    -print_final_stats=1 \
    "$corpus" fuzz/corpus/ls_parse
