#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and the address and undefined-behaviour sanitizers (into
# build-fuzz/, or $FUZZ_BUILD_DIR) and runs them.
#   scripts/fuzz.sh                    every target, 600 s each
#   scripts/fuzz.sh TARGET [SECONDS]   one target (ZipReader or ZipReaderFuzz), 600 s unless given
#   scripts/fuzz.sh all SECONDS        every target, SECONDS each
# A new parser's target runs at least 10 minutes without a finding before it lands. The seed corpus in
# fuzz/corpus/<Name>/ is only read; the inputs a run adds are kept in build-fuzz/corpus/<Name>/ for the next run,
# and an input that finds a fault is written to build-fuzz/findings/<Name>/ (the run then fails). The normal build
# replays the seed corpora as tests (<Name>Fuzz.corpus).
# Environment: JOBS (build jobs), FUZZ_BUILD_DIR.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

target="${1:-all}"
seconds="${2:-600}"
case "$seconds" in
    ''|*[!0-9]*) echo "SECONDS must be a whole number: $seconds" >&2; exit 2 ;;
esac

names=()
for src in "$TS_ROOT"/fuzz/*Fuzz.cpp; do
    name="$(basename "$src" .cpp)"
    if [ "$target" = all ] || [ "$target" = "$name" ] || [ "${target}Fuzz" = "$name" ]; then
        names+=("$name")
    fi
done
if [ ${#names[@]} -eq 0 ]; then
    echo "no fuzz target named $target; the targets are:" >&2
    for src in "$TS_ROOT"/fuzz/*Fuzz.cpp; do basename "$src" .cpp >&2; done
    exit 2
fi

ts_install_packages
fuzz_dir="${FUZZ_BUILD_DIR:-$TS_ROOT/build-fuzz}"
CC=clang CXX=clang++ ts_configure "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTS_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ts_build "$fuzz_dir" --target "${names[@]}"

# Allocations that libraries keep for the whole process are not the engine's findings (the list says which).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$TS_ROOT/scripts/lsan-suppressions.txt:print_suppressions=0}"
# The sanitizer keeps every distinct allocation and free stack it records, for the whole run. Its fast unwinder
# walks frame pointers, which Debian's libraries (the JSON and XML readers among them) do not keep, so beyond the
# first two frames it records whatever the stack holds: nearly every stack is new, and a JSON target's memory grew
# by a gigabyte in minutes. Two frames (the allocating function and its caller) keep that store small and the run
# fast; a finding is read with whole stacks by running its input again under
# ASAN_OPTIONS=fast_unwind_on_malloc=0 (build-fuzz/fuzz/NAME build-fuzz/findings/NAME/crash-...).
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=2}"
# The fuzz build's undefined-behaviour checks report and go on unless told to stop: a report must end the run as a
# finding, as it ends a test of the sanitized build.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The PACS targets' leaks of the DICOM toolkit are suppressed by the toolkit function that made them, several
# frames above the allocation (the receiver's in its target, the client's association parsing in
# scripts/lsan-suppressions.txt); with two frames those known leaks are findings. The toolkit keeps no frame
# pointers, so its stacks are unwound the slow way (the receiver's target says so itself); they stay few.
asan_options_of() {
    case "$1" in
        PACSReceiverFuzz) echo "$ASAN_OPTIONS:malloc_context_size=30" ;;
        PACSSearchRepliesFuzz|PACSMoveRepliesFuzz)
            echo "$ASAN_OPTIONS:malloc_context_size=30:fast_unwind_on_malloc=0" ;;
        *) echo "$ASAN_OPTIONS" ;;
    esac
}

failed=()
for name in "${names[@]}"; do
    seeds="$TS_ROOT/fuzz/corpus/${name%Fuzz}"
    corpus="$fuzz_dir/corpus/${name%Fuzz}"
    findings="$fuzz_dir/findings/${name%Fuzz}"
    log="$fuzz_dir/logs/$name.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    echo "fuzzing $name for $seconds s"
    start=$SECONDS
    status=0
    ASAN_OPTIONS="$(asan_options_of "$name")" "$fuzz_dir/fuzz/$name" -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    if [ $status -eq 0 ]; then
        echo "$name: $((SECONDS - start)) s, ${runs:-?} runs, no finding"
    else
        tail -50 "$log"
        echo "$name: $((SECONDS - start)) s, ${runs:-?} runs, FAILED (exit $status); inputs in $findings, log $log"
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "findings in: ${failed[*]}" >&2
    exit 1
fi
