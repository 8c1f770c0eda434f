#!/usr/bin/env bash
# A private sound server for the audio tests: PulseAudio with one null sink ("Null Output", whose monitor is the
# capture device "Monitor of Null Output") in its own runtime folder, so nothing of a desktop session is used.
#   source scripts/sound-server.sh; ts_sound_server_start; ...; ts_sound_server_stop
# Start exports XDG_RUNTIME_DIR and PULSE_SERVER for the programs run afterwards; stop ends that server only.

ts_sound_server_start() {
    if ! command -v pulseaudio >/dev/null; then
        echo "pulseaudio is not installed: the tests that capture sound will skip" >&2
        return 0
    fi
    TS_SOUND_RUNTIME_DIR="$(mktemp -d)"
    chmod 700 "$TS_SOUND_RUNTIME_DIR"
    export XDG_RUNTIME_DIR="$TS_SOUND_RUNTIME_DIR"
    # Named apart from XDG_RUNTIME_DIR as well: every test process gets a runtime folder of its own.
    export PULSE_SERVER="unix:$TS_SOUND_RUNTIME_DIR/pulse/native"
    # It never exits by itself (--exit-idle-time=-1): stop ends it by the process id it wrote on starting, kept
    # here, since its pid file and its "--kill" may be gone or refused by the time the tests are over.
    TS_SOUND_PID=""
    if pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target=stderr --log-level=error \
        -L module-native-protocol-unix -L "module-null-sink sink_name=vsink rate=48000" >/dev/null; then
        TS_SOUND_PID="$(head -c 32 "$TS_SOUND_RUNTIME_DIR/pulse/pid" 2>/dev/null | tr -cd '0-9')"
    else
        echo "the sound server did not start: the tests that capture sound will skip (or fail under CI)" >&2
    fi
}

# Whether process $1 is still the sound server that start ran (a process id can be reused once it has ended).
ts_sound_server_running() {
    [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "pulseaudio" ] &&
        tr '\0' '\n' 2>/dev/null <"/proc/$1/environ" | grep -qxF "XDG_RUNTIME_DIR=$TS_SOUND_RUNTIME_DIR"
}

ts_sound_server_stop() {
    if [ -n "${TS_SOUND_RUNTIME_DIR:-}" ]; then
        local pid="${TS_SOUND_PID:-}"
        if ts_sound_server_running "$pid"; then
            kill -TERM "$pid" 2>/dev/null || true
            # It ends within a moment of the signal; a server that hangs on its way out is killed.
            local tries=0
            while ts_sound_server_running "$pid" && [ $tries -lt 50 ]; do
                sleep 0.1
                tries=$((tries + 1))
            done
            if ts_sound_server_running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
        else
            XDG_RUNTIME_DIR="$TS_SOUND_RUNTIME_DIR" pulseaudio --kill 2>/dev/null || true
        fi
        rm -rf "$TS_SOUND_RUNTIME_DIR"
        TS_SOUND_RUNTIME_DIR=""
        TS_SOUND_PID=""
    fi
}
