#!/usr/bin/env bash
# Runs the C++ tests under the sanitizers, each build with clang in a folder of its own:
#   build-asan/  AddressSanitizer (leaks included) with UndefinedBehaviorSanitizer: the unit
#                tests and the integration tests of connecting, exec and shells, transfers and
#                the file commands
#   build-tsan/  ThreadSanitizer: the connection and transfer integration tests
#   app          the app itself, built in build-asan/: the end-to-end test that ends it with a
#                session, a shell, an edit watcher and a transfer running; a report in the
#                app's stderr (kept in build-asan/sanitize-app-stderr.log) fails the run
# Starts fixtures of its own (build-asan/fixtures) and stops them at the end. Any report fails
# the run; each run's output is kept in <build folder>/sanitize-<tests>.log. Not part of the
# test command: it takes many minutes.
# Usage: scripts/sanitize.sh [--build-only] [asan] [tsan] [app]   (default: all three;
# --build-only stops after building, for machines where builds take turns)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan app)

asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
asan_integration='SshTest.*:ConnectedTest.*:*TransferTest.*:FileTest.*:*FileCommandsTest.*:ScriptedServerTest.*'
tsan_integration='SshTest.*:ConnectedTest.*:*Transfer*'
supp=$root/tests/sanitizers
# Full stacks at every allocation: libraries built without frame pointers otherwise cut them
# short, and a leak suppression needs the frame it names.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:halt_on_error=0"

# build DIR FLAGS TARGET...: configures DIR once, then builds the targets.
build() {
    local dir=$1 flags=$2
    shift 2
    if [ ! -f "$dir/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
    fi
    cmake --build "$dir" -j "$(nproc)" --target "$@"
}

failed=()
# run NAME COMMAND...: runs one test executable; its output goes to the terminal and a log.
run() {
    local log=$1
    shift
    echo "== $*"
    # A sanitizer report fails the run even where the tests themselves passed.
    if ! "$@" 2>&1 | tee "$log" || grep -qE "^(SUMMARY: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer)" "$log"; then
        failed+=("$log")
    fi
}

for kind in "${kinds[@]}"; do
    case $kind in
        asan) build build-asan "$asan_flags" unit_tests integration_tests ;;
        tsan) build build-tsan "$tsan_flags" unit_tests integration_tests ;;
        app) build build-asan "$asan_flags" quillon ;;
        *)
            echo "unknown sanitizer run: $kind (asan, tsan or app)" >&2
            exit 2
            ;;
    esac
done
$build_only && exit 0

fixture_dir=$root/build-asan/fixtures
bash tests/fixtures/fixtures.sh start "$fixture_dir"
trap 'bash tests/fixtures/fixtures.sh stop "$fixture_dir"' EXIT
# shellcheck disable=SC1091
. "$fixture_dir/env.sh"

for kind in "${kinds[@]}"; do
    case $kind in
        asan)
            run build-asan/sanitize-unit.log build-asan/tests/unit_tests
            run build-asan/sanitize-integration.log build-asan/tests/integration_tests \
                --gtest_filter="$asan_integration"
            ;;
        tsan)
            # ThreadSanitizer needs the address layout it was built for; the kernel's
            # randomisation of mmap addresses can break it, so it runs without.
            run build-tsan/sanitize-integration.log setarch "$(uname -m)" -R \
                build-tsan/tests/integration_tests --gtest_filter="$tsan_integration"
            ;;
        app)
            # The harness copies the app's stderr to the file QL_APP_STDERR names: leaks are
            # reported when the process ends, after the test has seen it exit.
            app_stderr=$root/build-asan/sanitize-app-stderr.log
            rm -f "$app_stderr"
            # Options of the app's own. Fast unwinding at malloc: the slow one takes libgcc's
            # frame table lock, which the software renderer's JIT already holds when it
            # allocates (a deadlock). Allocation stacks of two frames, the allocator and its
            # caller: a suppression matches any frame of a stack, so with whole stacks the
            # pattern for WebEngine's library would also hide a leak of ours made in a function
            # it calls (the scheme handler); this way it names only what allocated. (For more
            # context on a report, run again with a larger malloc_context_size.) No new/delete
            # size check: WebEngine's Chromium deletes objects through a base without a virtual
            # destructor (reported from ~WebContentsAdapter); our code keeps that check in the
            # asan run of the C++ tests.
            app_asan="${ASAN_OPTIONS/fast_unwind_on_malloc=0/fast_unwind_on_malloc=1}"
            app_asan="$app_asan:malloc_context_size=2:new_delete_type_mismatch=0"
            # Mesa's software driver stays loaded to the end: unloaded when the display closes,
            # it takes its globals along, and the blocks they held would look lost to the leak
            # check, with no module left to name in a suppression.
            preload=$(compgen -G "/usr/lib/*/dri/swrast_dri.so" | head -n 1 || true)
            run build-asan/sanitize-app.log env QL_BUILD_DIR="$root/build-asan" \
                QL_APP_STDERR="$app_stderr" ASAN_OPTIONS="$app_asan" ${preload:+LD_PRELOAD="$preload"} \
                node --test --test-concurrency=1 tests/e2e/shutdown.test.mjs
            if [ ! -f "$app_stderr" ]; then
                echo "the app's stderr was not kept in $app_stderr" >&2
                failed+=("$app_stderr")
            elif grep -qE "^(SUMMARY: [A-Za-z]+Sanitizer|==[0-9]+==ERROR: )" "$app_stderr"; then
                grep -E "^(SUMMARY: |==[0-9]+==ERROR: )" "$app_stderr" >&2
                failed+=("$app_stderr")
            fi
            ;;
    esac
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "sanitizer runs failed: ${failed[*]}" >&2
    exit 1
fi
echo "no sanitizer reports"
