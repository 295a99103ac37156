#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (only their pure sources, not the
# app) and runs each for a bounded time: the `ls` listing parser, the SFTP reply decoders, both
# SCP sides, the out-of-memory lines of the status probe, known_hosts lookups and learned
# entries, the agent's identities answer, the update manifest and the OpenSSH config reader.
# Each starts from its seeds in fuzz/corpus/ and what earlier runs found in build-fuzz/corpus/.
# Fails on any crash, sanitizer report or broken invariant; the input that caused it is left
# in build-fuzz/.
# Usage: scripts/fuzz.sh [seconds per target] [target ...]   (default 30, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build_dir=build-fuzz
targets=(ls_parse sftp_wire scp oom_output known_hosts agent_identities update_manifest ssh_config)
[ $# -gt 1 ] && targets=("${@:2}")

if [ ! -f "$build_dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF
fi
cmake --build "$build_dir" -j 1 --target "${targets[@]/%/_fuzz}"

for target in "${targets[@]}"; do
    echo "== fuzzing $target for ${seconds}s"
    # New inputs go to the first folder; the checked-in seeds stay untouched.
    corpus=$build_dir/corpus/$target
    mkdir -p "$corpus"
    dict=()
    [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
    "$build_dir/fuzz/${target}_fuzz" \
        -max_total_time="$seconds" \
        "${dict[@]}" \
        -artifact_prefix="$build_dir/${target}-" \
        -print_final_stats=1 \
        "$corpus" "fuzz/corpus/$target"
done
