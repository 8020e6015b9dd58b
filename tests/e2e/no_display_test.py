#!/usr/bin/env python3
"""The real app started where there is no display to show it on (an SSH login, a Wayland session
without Xwayland, a start at login before the display is up): it says why in one line on standard
error and ends with status 1, whether started plainly, by a link or for the login.

Needs no display of its own: each start runs with DISPLAY unset or naming a display no X server
serves. Usage: no_display_test.py --bin BUILD/bin
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import desktop_test_support as desktop
from local_services import private_env

ARGS = None
LEAD = "Pelko Hub needs a graphical session: no X display could be opened "


def unserved_display():
    """A display name no X server on this machine listens on (no socket, no lock file)."""
    for number in range(4321, 4421):
        if not any(os.path.exists(path) for path in ("/tmp/.X11-unix/X%d" % number, "/tmp/.X%d-lock" % number)):
            return ":%d" % number
    raise RuntimeError("no free display number")


class NoDisplayTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pelko-no-display-")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, display, *args):
        env = private_env(self.home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display is not None:
            env["DISPLAY"] = display
        return subprocess.run([os.path.join(ARGS.bin, "pelko-hub"), *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    def test_says_why_and_ends_with_status_1(self):
        missing = unserved_display()
        cases = [
            (None, [], "(DISPLAY is not set)."),
            ("", [], "(DISPLAY is not set)."),
            (None, ["--background"], "(DISPLAY is not set)."),
            (missing, [], "(%s could not be opened)." % missing),
            (missing, ["--background"], "(%s could not be opened)." % missing),
            (missing, ["pelkohub://settings"], "(%s could not be opened)." % missing),
        ]
        for display, args, reason in cases:
            with self.subTest(display=display, args=args):
                run = self.start(display, *args)
                self.assertEqual(run.returncode, 1, "exit status %d, standard error: %r" % (run.returncode, run.stderr))
                self.assertEqual(run.stderr.splitlines(), [LEAD + reason])


if __name__ == "__main__":
    ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
