#!/usr/bin/env bash
# Installs what is missing, configures into build/ (or $BUILD_DIR), builds, and runs every test, the replays of
# the fuzz targets' seed corpora among them (the libFuzzer runs themselves are scripts/fuzz.sh).
#   --sanitize   build with the address and undefined-behaviour sanitizers
#   --tsan       build with the thread sanitizer; any race it reports fails the test
# Every kind builds in the one build folder, reconfigured for it: a tree of the engine takes several GB (a sanitized
# one about 3 times a plain one), more than a disk shared by several clones holds twice over. Switching kinds
# recompiles what ccache does not hold of that kind.
# Each phase (configure, build, tests) prints its wall time and the CPU time of all its processes.
# Environment: BUILD_DIR, JOBS (build jobs; default: the cores), TS_UNITY_GROUPING (target, the default, or folder:
# which files share a unity batch), TEST_JOBS (tests run at once; default: three times the
# build jobs, at most six more), TS_DEBUG_INFO (lines, the default: the library is compiled with -g1, line tables
# only, so backtraces, sanitizer reports and perf keep functions and file:line while a debugger loses the locals,
# for about a quarter less compile time; full: -g, as a developer's own configure has it).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/sound-server.sh"

sanitize=0
tsan=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        --tsan) tsan=1 ;;
        --no-fuzz) ;; # accepted for old callers: nothing here fuzzes any more
        *) echo "unknown option: $arg" >&2; exit 2 ;;
    esac
done
if [ $sanitize -eq 1 ] && [ $tsan -eq 1 ]; then
    echo "--sanitize and --tsan exclude each other (the address and thread sanitizers cannot share a program)" >&2
    exit 2
fi

phases="$(mktemp)"
trap 'rm -f "$phases"; ts_sound_server_stop' EXIT
# phase <label> <command>...: runs the command and prints its times (also listed again at the end).
phase() {
    local label="$1"; shift
    local TIMEFORMAT="phase $label: %0R s wall, %0U s user + %0S s system CPU"
    local status=0
    { time "$@" 2>&3 || status=$?; } 3>&2 2>>"$phases"
    tail -1 "$phases"
    return $status
}

ts_install_packages
ts_ensure_comma_locale

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "${TS_DEBUG_INFO:-lines}" in
    lines) debug_flags="-O2 -g1 -DNDEBUG" ;;
    full) debug_flags="-O2 -g -DNDEBUG" ;;
    *) echo "TS_DEBUG_INFO is lines or full, not ${TS_DEBUG_INFO}" >&2; exit 2 ;;
esac
# Both forms are passed every time: a build folder keeps what its last configure set.
cmake_args+=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$debug_flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$debug_flags")
# Passed every time too: a plain run after a sanitized one in the same folder builds plain again.
sanitizers=""
if [ $sanitize -eq 1 ]; then sanitizers=address,undefined; fi
if [ $tsan -eq 1 ]; then sanitizers=thread; fi
cmake_args+=("-DTS_SANITIZE=$sanitizers")
# The unity batches span the folders of a target (cmake/TsTargets.cmake), also in a folder configured before that
# was the default.
cmake_args+=("-DTS_UNITY_GROUPING=${TS_UNITY_GROUPING:-target}")
if [ $sanitize -eq 1 ]; then
    # intercept_tls_get_addr=0: the runtime's watch on dynamic thread-local blocks (those of modules loaded with
    # dlopen, as the graphics libraries are) takes a block that glibc's malloc places 16 bytes past a page start
    # for one of old glibc's, reads the two words before it as the block's bounds, and the leak check's tracer then
    # scans from a small bogus address and dies with signal 11 at exit (about one GL program in a hundred). Without
    # the watch the leak check still counts those blocks as roots (the dynamic linker allocated them, and what it
    # allocates is reachable), so no leak goes unreported; only the runtime's own bookkeeping of them goes.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # Mesa, X11, GLFW and the video encoder keep process-wide allocations until exit (the list says which);
    # nothing of the engine is suppressed.
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$TS_ROOT/scripts/lsan-suppressions.txt:print_suppressions=0}"
fi
if [ $tsan -eq 1 ]; then
    # A report does not stop the program (the rest of its tests still run), but its exit status is then 66 and
    # the test fails. Races among the threads of libraries the engine calls (Mesa, leveldb, the sound stack) are
    # suppressed by library name (the list says which); nothing of the engine is.
    export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$TS_ROOT/scripts/tsan-suppressions.txt:second_deadlock_stack=1:history_size=4}"
fi
if [ $sanitize -eq 1 ] || [ $tsan -eq 1 ]; then
    # A sanitizer's dlopen runs the loader from the sanitizer's runtime, whose run path is empty: a module the
    # engine loads by name (libtessaly_cad.so, found through the program's run path otherwise) is found through
    # this.
    export LD_LIBRARY_PATH="$BUILD_DIR/sources${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

# The top folders of sources/ are the layers, and no file includes a header of a target or folder above its own.
python3 "$TS_ROOT/scripts/check_layers.py" "$TS_ROOT/sources"

phase configure ts_configure "$BUILD_DIR" "${cmake_args[@]}"
ts_install_test_servers "$BUILD_DIR"
phase build ts_build "$BUILD_DIR"

# The audio tests play into and capture from a sound server of their own.
ts_sound_server_start
# The tests' user folders, fresh for each run (the test entries name the same ones; see tests/CMakeLists.txt):
# nothing a test keeps per user reaches the home of whoever runs the suite, nor carries over to the next run.
test_home="$BUILD_DIR/test-home"
rm -rf "$test_home"
mkdir -p "$test_home/home"
export HOME="$test_home/home" XDG_CONFIG_HOME="$test_home/config" XDG_DATA_HOME="$test_home/data" \
    XDG_STATE_HOME="$test_home/state"
# Tests labelled gl need an X display; Mesa's software renderer draws there.
cd "$BUILD_DIR"
# More tests than cores run at once: about half of a test's time is spent waiting (for the programs it starts, its
# servers, its child processes and its time-outs), so one test per core leaves the cores idle half the time. Three
# per core, at most six more than the cores: on two cores the suite took 443 s at four at once, 381 s at six.
TEST_JOBS="${TEST_JOBS:-$(( JOBS * 3 < JOBS + 6 ? JOBS * 3 : JOBS + 6 ))}"
# A test's limit is 600 s; under the thread sanitizer, which runs a program five to fifteen times slower, 1800 s
# (the two-window room replay takes 400-650 s there on a loaded machine).
test_timeout=600
if [ $tsan -eq 1 ]; then test_timeout=1800; fi
ctest_cmd=(ctest --output-on-failure --parallel "$TEST_JOBS" --timeout "$test_timeout")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    # -noreset: an X server resets when its last client disconnects and refuses connections meanwhile, which
    # fails the start-up of a GL test that connects at that moment.
    phase tests xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${ctest_cmd[@]}"
else
    phase tests "${ctest_cmd[@]}"
fi

cat "$phases"
echo "all tests passed"
