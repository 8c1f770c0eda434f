#!/usr/bin/env python3
"""The test script's sound server: whatever became of its files meanwhile, stopping it ends the daemon it started."""

import os
import shutil
import subprocess
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sound-server.sh")


def ended(pid):
    """Whether the process is gone or only waits to be reaped (a zombie holds no sound server)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


@unittest.skipUnless(shutil.which("pulseaudio"), "pulseaudio is not installed")
class SoundServerTest(unittest.TestCase):
    def run_between(self, meanwhile):
        """Starts the server, runs `meanwhile` in the same shell, stops it; the daemon's pid and the folder."""
        script = f"""set -eu
source '{SCRIPT}'
ts_sound_server_start
echo "$(cat "$TS_SOUND_RUNTIME_DIR/pulse/pid") $TS_SOUND_RUNTIME_DIR"
{meanwhile}
ts_sound_server_stop
"""
        out = subprocess.run(["bash", "-c", script], check=True, capture_output=True, text=True).stdout
        pid, folder = out.split()[:2]
        return int(pid), folder

    def test_stop_ends_the_daemon_it_started(self):
        cases = [
            ("as it was started", ":"),
            ("its pid file removed by a test's clean-up", 'rm -f "$TS_SOUND_RUNTIME_DIR/pulse/pid"'),
            ("its pid file naming another process", 'echo $$ > "$TS_SOUND_RUNTIME_DIR/pulse/pid"'),
        ]
        for what, meanwhile in cases:
            with self.subTest(what):
                pid, folder = self.run_between(meanwhile)
                self.assertTrue(ended(pid), f"pulseaudio {pid} still runs after the stop")
                self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    unittest.main()
