#!/usr/bin/env python3
"""The page's web process in WebKit's sandbox, in the real app: a mount namespace of its own (read
from /proc/<pid>/ns/mnt against the app's) in which the user's files are not there, with the web
host's own part still running inside. Where bubblewrap cannot make namespaces (as in some
containers) the page shows all the same, without the sandbox, and the helper says so once. In both,
no WebKit process holds the helper's socket to the app.

Usage: web_sandbox_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import re
import sys
import time
import unittest

import app_shell_test as shell
import desktop_test_support as desktop

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
NO_NAMESPACES = [sys.executable, os.path.join(HERE, "without-namespaces.py")]
NO_SANDBOX = "pelko-hub-webhost: the page's web process runs without WebKit's sandbox"


def wait_for(predicate, timeout=20.0, step=0.1):
    return desktop.wait_for(predicate, timeout, step)


def link(path):
    try:
        return os.readlink(path)
    except OSError:
        return None


def helper_socket(helper):
    """What the helper's socket to the app is ("socket:[inode]"), from its --fd argument."""
    with open("/proc/%d/cmdline" % helper, "rb") as f:
        args = f.read().decode().split("\0")
    return link("/proc/%d/fd/%s" % (helper, args[args.index("--fd") + 1]))


def holders(processes, target):
    """The processes that hold a descriptor on target."""
    found = []
    for pid in processes:
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        if any(link("/proc/%d/fd/%s" % (pid, fd)) == target for fd in fds):
            found.append(pid)
    return found


class WebSandboxTest(shell.AppCase):
    def test_the_web_process_is_walled_off_where_bubblewrap_runs_and_the_page_shows_where_not(self):
        private = os.path.join(self.home, "private-notes.txt")
        with open(private, "w") as f:
            f.write("not for the page\n")

        # (setting, how the app is started, whether the sandbox is on)
        settings = [
            ("a desktop", (), True),
            ("no namespaces to be had", NO_NAMESPACES, False),
        ]
        for setting, wrapper, sandboxed in settings:
            with self.subTest(setting):
                app = desktop.App(ARGS.bin, self.home, {"PELKO_HUB_SITE_URL": "http://127.0.0.1:9/site",
                                                        "PELKO_HUB_AUTH_URL": "http://127.0.0.1:9/auth"},
                                  wrapper=wrapper)
                self.apps.append(app)
                try:
                    self.check_page(app, setting, private, sandboxed)
                finally:
                    app.stop()

    def check_page(self, app, setting, private, sandboxed):
        self.assertTrue(wait_for(lambda: app.loads >= 1, timeout=30), "the page never loaded:\n" + "".join(app.log))
        web = wait_for(lambda: desktop.web_process(app.proc.pid))
        self.assertIsNotNone(web, "no web process under the app")

        own = link("/proc/%d/ns/mnt" % app.proc.pid)
        theirs = link("/proc/%d/ns/mnt" % web)
        self.assertIsNotNone(own)
        self.assertIsNotNone(theirs)
        self.assertEqual(own != theirs, sandboxed, "the app's mount namespace %s, the web process's %s" % (own, theirs))
        self.assertEqual(os.path.exists("/proc/%d/root%s" % (web, private)), not sandboxed,
                         "what the web process sees of a file in the user's home")

        # The web host's part inside the web process ran there: it gave back its idle libraries.
        self.assertTrue(wait_for(lambda: any(line.startswith("pelko-hub web process: gave back") for line in app.log),
                                 timeout=15), "the web host's part never ran in the web process:\n" + "".join(app.log))

        # The page is drawn in the window: its gold accent is on screen.
        time.sleep(1.0)
        shot = desktop.screenshot(os.path.join(ARGS.shots, "web-sandbox-%s.png" % re.sub(r"\W+", "-", setting)))
        self.assertGreater(shell.gold_pixels(shot), 500)

        self.assertEqual(sum(line.startswith(NO_SANDBOX) for line in app.log), 0 if sandboxed else 1, "".join(app.log))

        helper = wait_for(lambda: shell.children(app.proc.pid, "pelko-hub-webhost"))[0]
        socket = helper_socket(helper)
        self.assertTrue(socket and socket.startswith("socket:"), socket)
        webkit = desktop.descendants(helper)
        self.assertIn(web, webkit)
        self.assertEqual(holders(webkit, socket), [], "WebKit's processes that hold the helper's socket to the app")


if __name__ == "__main__":
    ARGS, unittest_argv = desktop.command_line()
    shell.ARGS = ARGS
    unittest.main(argv=unittest_argv)
