#!/usr/bin/python3
"""The web host helper changes its environment (what WebKit and its processes read) only before
its first thread starts: afterwards GLib's and WebKit's threads may read the environment, and
glibc's setenv can move it under them. Runs the real helper with a preloaded watcher of setenv,
unsetenv and putenv until it says it is ready.

Run under scripts/with-display.sh. Usage: helper_environment_test.py --bin BUILD/bin --watch LIB
"""
import argparse
import os
import select
import socket
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class HelperEnvironmentTest(unittest.TestCase):
    def test_no_change_to_the_environment_once_threads_run(self):
        with tempfile.TemporaryDirectory(prefix="pelko-helper-env-") as root:
            log = os.path.join(root, "changes.log")
            ours, theirs = socket.socketpair()
            env = dict(os.environ, LD_PRELOAD=ARGS.watch, PELKO_ENV_WATCH_LOG=log)
            helper = subprocess.Popen([os.path.join(ARGS.bin, "pelko-hub-webhost"), "--fd", str(theirs.fileno())],
                                      env=env, pass_fds=[theirs.fileno()])
            theirs.close()
            try:
                # The first frame it sends is "ready": the view, the plug and the bridge are up.
                readable, _, _ = select.select([ours], [], [], 60)
                self.assertTrue(readable and ours.recv(4096), "the helper never said it was ready")
            finally:
                helper.terminate()
                helper.wait(timeout=30)
                ours.close()
            changes = open(log).read() if os.path.exists(log) else ""
            self.assertEqual(changes, "", "the helper changed its environment while threads ran:\n" + changes)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--watch", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
