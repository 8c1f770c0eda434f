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
    pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target=stderr --log-level=error \
        -L module-native-protocol-unix -L "module-null-sink sink_name=vsink rate=48000" >/dev/null ||
        echo "the sound server did not start: the tests that capture sound will skip (or fail under CI)" >&2
}

ts_sound_server_stop() {
    if [ -n "${TS_SOUND_RUNTIME_DIR:-}" ]; then
        XDG_RUNTIME_DIR="$TS_SOUND_RUNTIME_DIR" pulseaudio --kill 2>/dev/null || true
        rm -rf "$TS_SOUND_RUNTIME_DIR"
        TS_SOUND_RUNTIME_DIR=""
    fi
}
