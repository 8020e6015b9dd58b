#!/usr/bin/env python3
"""The self-updater's install steps (run by update_driver, without a window) against the real
local services and a real `cmake --install` prefix:
- every refusal (bad signature, wrong length, cut download, older version, a feed that is not
  XML, a genuine release replayed under another version or without its version file, a length
  beyond the ceiling, a large unsigned download with little memory, a full disk, a prefix the
  user does not own) leaves the install byte for byte as it was, no download behind, and says why;
- a good update replaces the install, and the installed app then starts as the new version and
  clears the tree it replaced;
- an app still running after a newer version was installed is offered a relaunch into it, and a
  genuinely signed release between the two that the feed replays is not installed;
- an install killed at random moments always leaves an install that starts (a short run here;
  bench/self_update_kill_loop.sh runs the long one).

Runs inside scripts/with-display.sh (the app needs a display to start).
Usage: self_update_test.py --build BUILD [--kills N] [--only-kills]"""
import argparse
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import update_support as support  # noqa: E402

ARGS = None


class SelfUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="pelko-self-update-")
        cls.base = support.install_prefix(ARGS.build, os.path.join(cls.root, "base"))
        cls.archive = support.make_update_archive(ARGS.build, os.path.join(cls.root, "next.tar.gz"))
        cls.next = support.next_version(ARGS.build)
        cls.first = support.installed_version(cls.base)
        # Genuine releases a feed could replay under another version: the running version's own
        # archive, and the next version packed as releases were before the tree named its version.
        cls.running_archive = support.make_update_archive(ARGS.build, os.path.join(cls.root, "running.tar.gz"),
                                                          version=cls.first, program="pelko-hub")
        cls.unnamed_archive = support.make_update_archive(ARGS.build, os.path.join(cls.root, "unnamed.tar.gz"),
                                                          version="")
        cls.services = support.UpdateServices(ARGS.build, os.path.join(cls.root, "services"))
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        cls.services.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.services.call("POST", "/__test/reset")
        self.services.publish(self.next, self.archive)

    def fresh_prefix(self):
        SelfUpdate.runs += 1
        return support.copy_prefix(self.base, os.path.join(self.root, "prefix-%d" % self.runs))

    def driver(self, prefix, wait=True, wrap=(), **popen):
        tree = os.path.join(prefix, support.TREES, self.first)
        command = [*wrap, os.path.join(ARGS.build, "bin", "update_driver"), "--tree", tree,
                   "--feed", self.services.feed, "--key", self.services.update_key, "--work", prefix + "-work"]
        if not wait:
            return subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        return subprocess.run(command, capture_output=True, text=True, timeout=120, **popen).stdout

    def home(self):
        home = os.path.join(self.root, "home-%d" % self.runs)
        os.makedirs(home, exist_ok=True)
        return home

    # ---- refusals --------------------------------------------------------------------------

    def test_refusals_leave_the_install_as_it_was(self):
        size = os.path.getsize(self.archive)
        wrong_signature = self.services.publish(self.next, self.archive)["signature"][::-1]

        def bad_signature():
            # A well-formed signature of other bytes: base64 of 64 bytes, reversed text.
            self.services.publish(self.next, self.archive, signature=wrong_signature)

        def longer():
            self.services.publish(self.next, self.archive, length=size + 1000)

        def shorter():
            self.services.publish(self.next, self.archive, length=size - 1000)

        def cut():
            self.services.faults(cut_after_bytes=size // 2)

        def older():
            self.services.publish("1.1.9", self.archive)

        def not_xml():
            self.services.faults(rules=[{"match": "/site/hub/appcast.xml", "status": 200,
                                         "body": "<html><body>Maintenance</body></html>"}])

        def replayed_older():
            # The genuinely signed archive of the running version, announced as the next one.
            self.services.publish(self.next, self.running_archive)

        def replayed_far_ahead():
            self.services.publish("9.9.9", self.archive)

        def unnamed():
            self.services.publish(self.next, self.unnamed_archive)

        def beyond_ceiling():
            self.services.publish(self.next, self.archive, length=600 * 1024 * 1024)

        def not_rss():
            self.services.faults(rules=[{"match": "/site/hub/appcast.xml", "status": 200,
                                         "body": "{\"version\": \"9.9.9\"}", "content_type": "application/json"}])

        cases = [
            ("bad signature", bad_signature, "done failed The download isn't signed by Pelko Audio"),
            ("announced longer", longer, "done failed The download isn't the size the update server announced"),
            ("announced shorter", shorter, "done failed The download isn't the size the update server announced"),
            ("cut download", cut, "done failed The download didn't finish."),
            ("older version", older, "uptodate"),
            ("feed not XML", not_xml, "checkfailed The update information from the server couldn't be read."),
            ("feed not RSS", not_rss, "checkfailed The update information from the server couldn't be read."),
            ("older release replayed as newer", replayed_older,
             "done failed The downloaded update is version %s, not %s as the update server announced" % (self.first, self.next)),
            ("release replayed as a later version", replayed_far_ahead,
             "done failed The downloaded update is version %s, not 9.9.9 as the update server announced" % self.next),
            ("release without its version", unnamed, "done failed The downloaded update doesn't say which version it is"),
            ("announced beyond the ceiling", beyond_ceiling,
             "done failed The update server announced a download larger than any update of Pelko Hub"),
        ]
        for name, arrange, expected in cases:
            with self.subTest(name):
                self.services.call("POST", "/__test/reset")
                self.services.publish(self.next, self.archive)
                arrange()
                prefix = self.fresh_prefix()
                before = support.snapshot(prefix)
                out = self.driver(prefix)
                self.assertIn(expected, out)
                self.assertEqual(support.snapshot(prefix), before, "the install changed")
                work = prefix + "-work"
                self.assertFalse(os.path.exists(work) and os.listdir(work), "a download was left behind")

    def test_a_large_or_unfitting_download_is_refused_and_deleted(self):
        # A large download that is not signed, checked while the driver may not hold more than a
        # third of it in its own memory, and a download that cannot fit in the work folder's file
        # system (a 1 MiB one of its own, which needs root to mount).
        garbage = support.make_garbage_archive(os.path.join(self.root, "garbage.bin"), 300 * 1024 * 1024)
        signature = self.services.publish(self.next, self.archive)["signature"]
        limit = 100 * 1024 * 1024

        def cap_memory():
            resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))

        cases = [
            ("300 MB unsigned, 100 MB of memory", garbage, {"preexec_fn": cap_memory}, (),
             "done failed The download isn't signed by Pelko Audio"),
        ]
        if os.geteuid() == 0:
            mount = ("unshare", "-m", "sh", "-c", 'mkdir -p "$0" && mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@"')
            cases.append(("work folder with 1 MiB free", self.archive, {}, mount,
                          "done failed There isn't enough free space"))
        for name, archive, popen, wrap, expected in cases:
            with self.subTest(name):
                self.services.call("POST", "/__test/reset")
                self.services.publish(self.next, archive, signature=signature)
                prefix = self.fresh_prefix()
                before = support.snapshot(prefix)
                if wrap:
                    wrap = (*wrap, prefix + "-work")
                out = self.driver(prefix, wrap=wrap, **popen)
                self.assertIn(expected, out)
                self.assertEqual(support.snapshot(prefix), before, "the install changed")
                work = prefix + "-work"
                self.assertFalse(os.path.exists(work) and os.listdir(work), "a download was left behind")

    def test_a_prefix_the_user_does_not_own_is_left_to_the_package_manager(self):
        prefix = self.fresh_prefix()
        undo = support.make_system_owned(prefix, self.first)
        try:
            before = support.snapshot(prefix)
            out = self.driver(prefix)
            self.assertIn("found " + self.next, out)
            self.assertIn("access system", out)
            self.assertNotIn("done", out)
            self.assertEqual(support.snapshot(prefix), before)
        finally:
            undo()

    # ---- a good update ---------------------------------------------------------------------

    def test_update_replaces_the_install_and_the_new_version_starts(self):
        prefix = self.fresh_prefix()
        out = self.driver(prefix)
        self.assertIn("access replaceable", out)
        self.assertIn("progress 100", out)
        self.assertIn("done ok", out)
        self.assertEqual(support.installed_version(prefix), self.next)
        trees = os.path.join(prefix, support.TREES)
        with open(os.path.join(trees, self.next, "pelko-hub"), "rb") as new, \
                open(os.path.join(ARGS.build, "bin", "pelko-hub-next"), "rb") as built:
            self.assertEqual(new.read(), built.read())
        # The replaced tree stays until the new version has started ...
        self.assertTrue(os.path.isdir(os.path.join(trees, self.first)))

        env = self.services.update_env(os.environ)
        self.assertEqual(support.starts(prefix, self.home(), env), self.next)
        # ... which then clears it away.
        self.assertFalse(os.path.exists(os.path.join(trees, self.first)))
        self.assertEqual(sorted(os.listdir(trees)), sorted(["current", self.next]))

    def test_an_app_older_than_the_installed_version_never_moves_current_back(self):
        # This build's version still runs, started before a much newer version was installed;
        # the feed replays a genuinely signed release between the two.
        major = int(self.first.split(".")[0])
        installed, replayed = "%d.0.0" % (major + 8), "%d.0.0" % (major + 4)
        prefix = self.fresh_prefix()
        trees = os.path.join(prefix, support.TREES)
        shutil.copytree(os.path.join(trees, self.first), os.path.join(trees, installed), symlinks=True)
        with open(os.path.join(trees, installed, "version"), "w") as f:
            f.write(installed + "\n")
        os.symlink(installed, os.path.join(trees, ".current-test"))
        os.replace(os.path.join(trees, ".current-test"), os.path.join(trees, "current"))
        archive = support.make_update_archive(ARGS.build, os.path.join(self.root, "replayed.tar.gz"), version=replayed)
        self.services.call("POST", "/__test/reset")
        self.services.publish(replayed, archive)

        before = support.snapshot(prefix)
        out = self.driver(prefix)
        self.assertIn("relaunch " + installed, out)
        self.assertNotIn("done", out)
        self.assertEqual(support.snapshot(prefix), before, "the install changed")

    # ---- killed installs -------------------------------------------------------------------

    def test_an_install_killed_at_any_moment_leaves_an_install_that_starts(self):
        # Slow enough that a kill lands in the download as often as in the unpacking and switch.
        self.services.faults(chunk_delay_ms=2)
        timed = self.fresh_prefix()
        started = time.monotonic()
        self.assertIn("done ok", self.driver(timed))
        span = time.monotonic() - started

        env = self.services.update_env(os.environ)
        rng = random.Random(ARGS.seed)
        seen = set()
        phases = {}
        for run in range(ARGS.kills):
            prefix = self.fresh_prefix()
            # One random moment in each of `kills` equal slices of the install (and a little
            # past its end), so even a short run reaches the download, the unpack and the switch.
            delay = span * 1.2 * (run + rng.random()) / ARGS.kills
            driver = self.driver(prefix, wait=False)
            time.sleep(delay)
            driver.send_signal(signal.SIGKILL)
            driver.wait()
            progress = [line for line in driver.stdout.read().split("\n") if line]
            driver.stdout.close()
            last = progress[-1] if progress else "(nothing yet)"
            phases[last] = phases.get(last, 0) + 1
            version = support.starts(prefix, self.home(), env)
            seen.add(version)
            with self.subTest(run=run, delay=round(delay, 3), last=last):
                self.assertIn(version, (self.first, self.next), "the install did not start after the kill")
                self.assertEqual(version, support.installed_version(prefix))
                self.assertEqual(support.leftovers(prefix), [], "the start did not clear what the kill left")
            shutil.rmtree(prefix, ignore_errors=True)
            shutil.rmtree(prefix + "-work", ignore_errors=True)
        print("kill loop: %d runs over an install of %.2f s; last line before the kill: %s; versions afterwards: %s"
              % (ARGS.kills, span, phases, sorted(seen)))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only-kills", action="store_true")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    argv = [sys.argv[0], "-v", *rest]
    if ARGS.only_kills:
        argv.append("SelfUpdate.test_an_install_killed_at_any_moment_leaves_an_install_that_starts")
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
