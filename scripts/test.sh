#!/usr/bin/env bash
# Installs what is missing, configures into build/ (or $BUILD_DIR), builds, and runs every test.
#   --sanitize   build with the address and undefined-behaviour sanitizers (into build-sanitize/)
#   --no-fuzz    skip the short libFuzzer runs
# Environment: BUILD_DIR, JOBS, FUZZ_SECONDS (per fuzz target, default 5).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sanitize=0
fuzz=1
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        --no-fuzz) fuzz=0 ;;
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done

ts_install_packages
ts_ensure_comma_locale

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ $sanitize -eq 1 ]; then
    if [ -z "${BUILD_DIR_SET:-}" ] && [ "$BUILD_DIR" = "$TS_ROOT/build" ]; then BUILD_DIR="$TS_ROOT/build-sanitize"; fi
    cmake_args+=(-DTS_SANITIZE=address,undefined)
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # Mesa, X11 and GLFW keep process-wide allocations until exit; nothing of the engine is suppressed.
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$TS_ROOT/scripts/lsan-suppressions.txt:print_suppressions=0}"
fi

# No target includes a header of a target above it (the one deliberate exception is listed in the script).
python3 "$TS_ROOT/scripts/check_layers.py" "$TS_ROOT/sources"

ts_configure "$BUILD_DIR" "${cmake_args[@]}"
ts_build "$BUILD_DIR"

# Tests labelled gl need an X display; Mesa's software renderer draws there.
cd "$BUILD_DIR"
ctest_cmd=(ctest --output-on-failure --parallel "$JOBS" --timeout 600)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    # -noreset: an X server resets when its last client disconnects and refuses connections meanwhile, which
    # fails the start-up of a GL test that connects at that moment.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${ctest_cmd[@]}"
else
    "${ctest_cmd[@]}"
fi

# A short libFuzzer run of every fuzz target, in a clang build of its own.
if [ $fuzz -eq 1 ] && command -v clang++ >/dev/null && ls "$TS_ROOT"/fuzz/*Fuzz.cpp >/dev/null 2>&1; then
    fuzz_dir="${BUILD_DIR}-fuzz"
    CC=clang CXX=clang++ ts_configure "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTS_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    ts_build "$fuzz_dir"
    for src in "$TS_ROOT"/fuzz/*Fuzz.cpp; do
        name="$(basename "$src" .cpp)"
        corpus="$TS_ROOT/fuzz/corpus/${name%Fuzz}"
        work="$(mktemp -d)"
        echo "fuzzing $name for ${FUZZ_SECONDS:-5} s"
        "$fuzz_dir/fuzz/$name" -max_total_time="${FUZZ_SECONDS:-5}" -print_final_stats=0 \
            -artifact_prefix="$work/" "$work" "$corpus" 2>"$work/log" || { tail -50 "$work/log"; exit 1; }
        rm -rf "$work"
    done
fi
echo "all tests passed"
