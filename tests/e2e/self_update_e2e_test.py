#!/usr/bin/python3
"""The installed app updating itself, driven as a user drives it, against the real local services
serving a real newer build (the same sources at the next version number) as a signed archive:
- a scheduled check publishes the waiting version without a window: the tray menu, read over
  dbusmenu as a panel reads it, gains its line, and "hubUpdate" answers it when the page asks
  (here after a pelkohub://updates link);
- the page's "Update now" opens the updater's window, which clears the waiting version;
  "Install Update" replaces the install, and the relaunched app runs the new version and clears
  the old tree;
- an app started before a newer version was installed offers, when asked, a relaunch into it
  (the feed has nothing newer), and "Relaunch" starts the installed version;
- a badly signed update, installed the same way, says so in the window and changes nothing, also
  when it is large and the app may not hold it in memory, and so does a genuinely signed older
  release announced as the next version; the window then closes;
- quitting from the tray while an update downloads or unpacks ends the app within a few seconds,
  and the next start clears what was left;
- on an install the system owns, a scheduled check announces nothing; "Check for Updates…" says
  the package manager brings the update;
- "Skip This Version" keeps the next start's scheduled check quiet about that version;
- with no update key, updates are off: one line on standard error says so, and the tray's
  "Check for Updates…" says so in an alert.

The window's texts are read from the app's trace (PELKO_HUB_TRACE_UPDATES=1), which writes what
the window shows. Runs inside scripts/with-display.sh, with Debian's python3-gi (the tray's panel side).
Usage: self_update_e2e_test.py --bin BUILD/bin [--shots DIR]"""
import os
import resource
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "update"))
import desktop_test_support as desktop  # noqa: E402
import library_e2e_test as page  # noqa: E402  (the page's colours and the pointer helpers)
import update_support as support  # noqa: E402
from sni_watcher import Watcher  # noqa: E402

ARGS = None
# Where the update window's "Install Update" button sits in its content (UpdateWindow.h).
INSTALL_BUTTON = (410 + 65, 352 + 15)
SKIP_BUTTON = (20 + 75, 352 + 15)


def wait_for(predicate, timeout=30.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


PADDING = 1024 * 1024 * 1024   # a large file in an update archive, which compresses to a few MB


def unpacked_so_far(prefix):
    """Bytes of the padding an update being unpacked has written beside the trees, or 0. Counted
    by the blocks the file holds, not its length: an unpack that stops part way sets the length
    to the whole entry's (libarchive ends the file so), which writes nothing."""
    trees = os.path.join(prefix, support.TREES)
    for name in os.listdir(trees):
        padding = os.path.join(trees, name, "padding")
        try:
            if name.startswith(".incoming-"):
                return os.stat(padding).st_blocks * 512
        except OSError:
            pass
    return 0


def data_in_use(pid):
    """The process's private writable memory (VmData), in bytes: what RLIMIT_DATA counts."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmData:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmData")


class SelfUpdateE2E(page.ScreenSteps, unittest.TestCase):
    SHOT_PREFIX = "self-update-"

    @classmethod
    def setUpClass(cls):
        cls.build = os.path.dirname(ARGS.bin)
        cls.root = tempfile.mkdtemp(prefix="pelko-self-update-e2e-")
        cls.archive = support.make_update_archive(cls.build, os.path.join(cls.root, "next.tar.gz"))
        cls.next = support.next_version(cls.build)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        # Short: the single-instance socket lives under the home, and socket paths are short.
        self.case = tempfile.mkdtemp(dir=self.root)
        self.prefix = support.install_prefix(self.build, os.path.join(self.case, "prefix"))
        self.first = support.installed_version(self.prefix)
        self.home = os.path.join(self.case, "home")
        os.makedirs(self.home)
        self.services = support.UpdateServices(self.build, os.path.join(self.case, "services"))
        self.apps = []
        self.panel = Watcher()
        self.panel.start()

    def tearDown(self):
        for app in self.apps:
            app.stop()
        for pid in self.running_from(self.prefix):
            os.kill(pid, 15)
        with open(os.path.join(ARGS.shots, "self-update-%s.log" % self._testMethodName), "w") as log:
            for app in self.apps:
                log.write("".join(app.log))
        self.services.stop()
        self.panel.close()

    # ---- helpers ---------------------------------------------------------------------------

    def start(self, env):
        app = support.InstalledApp(self.prefix, self.home, env)
        self.apps.append(app)
        self.assertTrue(app.wait_for("pelko-hub: page loaded"), "the page never loaded")
        self.assertTrue(wait_for(lambda: desktop.visible_windows()), "no visible main window")
        return app

    def updating_env(self):
        # The first scheduled check two seconds after start, the next one far away.
        return dict(self.services.update_env(os.environ), PELKO_HUB_UPDATE_FIRST_CHECK_MS="2000",
                    PELKO_HUB_UPDATE_INTERVAL_MS="3600000")

    @staticmethod
    def running_from(prefix):
        """Pids of processes whose program lies in the prefix."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/exe" % entry).startswith(os.path.realpath(prefix) + "/"):
                        found.append(int(entry))
                except OSError:
                    pass
        return found

    def tray_menu(self):
        """The labels of the tray menu as the panel reads it, [] before the item has registered."""
        if not self.panel.items:
            return []
        return [label for _, label in self.panel.menu(self.panel.items[-1])]

    def tray_click(self, label):
        self.assertTrue(wait_for(lambda: label in self.tray_menu()), self.tray_menu())
        self.panel.click(self.panel.items[-1], label)

    def shots_dir(self):
        return ARGS.shots

    def sign_in(self, window):
        page.park_pointer(window)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        self.type_sign_in("sign-in")

    def open_update_window(self, app, sign_in=True):
        """Signs in (unless a start before in this test has: the keychain keeps the session) and
        clicks the page's "Update now" notice; returns the update window."""
        window = desktop.visible_windows()[0]
        if sign_in:
            self.sign_in(window)
        else:
            page.park_pointer(window)
        # The notice is the first thing in the main area: its "Update now" is the topmost gold
        # button of a button's size once signed in (the crown in the corner is narrower).
        def notice_button(screen):
            boxes = [b for b in screen.regions(page.GOLD_BUTTON, min_size=(70, 20))
                     if b[2] - b[0] < 180 and b[3] - b[1] < 44]
            return boxes[0] if boxes and boxes[0][1] < screen.height // 3 else None
        screen = self.wait_for_screen("notice", notice_button, "the page never showed the update notice")
        page.click(window, page.centre(notice_button(screen)))
        self.assertTrue(wait_for(lambda: desktop.visible_windows("Software Update")), "no update window")
        self.assertTrue(app.wait_for("update window: A new version of Pelko Hub is available!"), "".join(app.log))
        return desktop.visible_windows("Software Update")[0]

    def click_install(self, update_window):
        x, y, _, _ = desktop.window_geometry(update_window)
        self.shot("update-window")
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + INSTALL_BUTTON[0]), str(y + INSTALL_BUTTON[1]),
                        "click", "1"], check=True)

    # ---- the stories -----------------------------------------------------------------------

    def test_scheduled_check_then_install_update_relaunches_the_new_version(self):
        self.services.publish(self.next, self.archive, notes="Faster start-up.")
        app = self.start(self.updating_env())

        # The scheduled check publishes the version and shows no window; the tray menu has its line.
        self.assertTrue(app.wait_for('update waiting "%s"' % self.next), "".join(app.log))
        self.assertEqual(desktop.visible_windows("Software Update"), [])
        line = "Update Pelko Hub to %s\u2026" % self.next
        self.assertTrue(wait_for(lambda: line in self.tray_menu()), self.tray_menu())
        # A link to the updates page makes the page ask "hubUpdate", which answers the version.
        second = subprocess.run([os.path.join(self.prefix, "bin", "pelko-hub"), "pelkohub://updates"],
                                env=app.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertTrue(app.wait_for('hubUpdate answers "%s"' % self.next), "".join(app.log))

        update_window = self.open_update_window(app)
        self.assertTrue(app.saw("Pelko Hub %s is now available—you have %s." % (self.next, self.first)))
        # Seen by the user: the waiting version is cleared, in the tray menu too.
        self.assertTrue(app.wait_for('update waiting ""'))
        self.assertTrue(wait_for(lambda: line not in self.tray_menu()), self.tray_menu())

        old_pid = app.proc.pid
        self.click_install(update_window)
        self.assertTrue(app.wait_for("update installed, relaunching", timeout=60), "".join(app.log))
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, timeout=30), "the old version did not quit")
        # The new version writes to the same standard error: it says which version it runs.
        self.assertTrue(app.wait_for("running version %s from %s" % (
            self.next, os.path.join(os.path.realpath(self.prefix), support.TREES, self.next, "pelko-hub")), timeout=60),
            "".join(app.log))
        self.assertEqual(support.installed_version(self.prefix), self.next)
        # The old one let go of the single-instance link as it began to quit, before the new one ran.
        log = "".join(app.log)
        self.assertIn("instance link closed for the update", log)
        self.assertLess(log.index("instance link closed for the update"), log.index("running version %s" % self.next))
        new = wait_for(lambda: [p for p in self.running_from(self.prefix) if p != old_pid])
        self.assertTrue(new, "no new process runs from the install")
        self.assertTrue(wait_for(lambda: desktop.visible_windows()), "the relaunched app shows no window")
        # Once it has started, the tree it replaced is gone.
        trees = os.path.join(self.prefix, support.TREES)
        self.assertTrue(wait_for(lambda: sorted(os.listdir(trees)) == sorted(["current", self.next])), os.listdir(trees))

    def test_an_app_older_than_the_installed_version_offers_a_relaunch(self):
        self.services.publish(self.next, self.archive)
        # No scheduled check in the test's time: the user asks.
        app = self.start(dict(self.services.update_env(os.environ), PELKO_HUB_UPDATE_FIRST_CHECK_MS="3600000"))
        # Meanwhile the next version was installed as an update installs it: its tree, then
        # `current` renamed over to name it.
        trees = os.path.join(self.prefix, support.TREES)
        with tarfile.open(self.archive) as tar:
            tar.extractall(os.path.join(trees, self.next))
        os.symlink(self.next, os.path.join(trees, ".current-test"))
        os.replace(os.path.join(trees, ".current-test"), os.path.join(trees, "current"))

        self.tray_click("Check for Updates\u2026")
        self.assertTrue(app.wait_for("update window: A new version of Pelko Hub is installed! | Pelko Hub %s is installed"
                                     "\u2014you're running %s." % (self.next, self.first)), "".join(app.log))
        self.assertTrue(wait_for(lambda: desktop.visible_windows("Software Update")), "no update window")
        old_pid = app.proc.pid
        # "Relaunch" sits where "Install Update" does.
        self.click_install(desktop.visible_windows("Software Update")[0])
        self.assertTrue(wait_for(lambda: app.proc.poll() is not None, timeout=30), "the old version did not quit")
        self.assertTrue(app.wait_for("running version %s from %s" % (
            self.next, os.path.join(os.path.realpath(self.prefix), support.TREES, self.next, "pelko-hub")), timeout=60),
            "".join(app.log))
        self.assertTrue(wait_for(lambda: [p for p in self.running_from(self.prefix) if p != old_pid]),
                        "no new process runs from the install")
        self.assertEqual(support.installed_version(self.prefix), self.next)

    def test_a_refused_update_says_why_and_changes_nothing(self):
        good = self.services.publish(self.next, self.archive)
        garbage = support.make_garbage_archive(os.path.join(self.case, "garbage.bin"), 300 * 1024 * 1024)
        older = support.make_update_archive(self.build, os.path.join(self.case, "older.tar.gz"),
                                            version=self.first, program="pelko-hub")
        unsigned = "The download isn't signed by Pelko Audio, so it wasn't installed. Nothing was changed."
        # A signature that is no signature at all; a well-formed one of other bytes on a large
        # download, which may not be read into memory to be checked (the app's own memory is
        # capped at what it uses plus half the download); and the genuinely signed archive of the
        # running version, announced as the next one.
        cases = [("small", self.archive, good["signature"][::-1], None, unsigned),
                 ("300 MB", garbage, good["signature"], 150 * 1024 * 1024, unsigned),
                 ("replayed older", older, None, None,
                  "The downloaded update is version %s, not %s as the update server announced, so it wasn't "
                  "installed. Nothing was changed." % (self.first, self.next))]
        for number, (name, archive, signature, headroom, reason) in enumerate(cases):
            with self.subTest(name):
                self.home = os.path.join(self.case, "home-%d" % number)
                os.makedirs(self.home)
                if signature:
                    self.services.publish(self.next, archive, signature=signature)
                else:
                    self.services.publish(self.next, archive)
                before = support.snapshot(self.prefix)
                app = self.start(self.updating_env())
                if headroom:
                    cap = data_in_use(app.proc.pid) + headroom
                    resource.prlimit(app.proc.pid, resource.RLIMIT_DATA, (cap, cap))
                update_window = self.open_update_window(app, sign_in=number == 0)
                self.click_install(update_window)
                self.assertTrue(app.wait_for("update window: Update Error! | " + reason, timeout=60), "".join(app.log))
                self.shot("refused-" + name.replace(" ", "-"))
                self.assertIsNone(app.proc.poll(), "the app ended")
                self.assertEqual(support.snapshot(self.prefix), before)
                # Its OK closes the window.
                self.click_install(update_window)
                self.assertTrue(wait_for(lambda: not desktop.visible_windows("Software Update")),
                                "the window stayed\n" + "".join(app.log))
                work = os.path.join(self.home, ".local", "share", "Pelko", "Updates")
                self.assertFalse(os.path.exists(work) and os.listdir(work), "the download was left behind")
                app.stop()
                self.apps.remove(app)

    def test_quitting_during_an_update_ends_at_once(self):
        # The unpacking of an archive with a large (well compressed) file in it: the quit comes
        # while that file is being written, and must not wait for the rest of it.
        padded = os.path.join(self.case, "padded.tar.gz")
        with tarfile.open(self.archive) as source, tarfile.open(padded, "w:gz", compresslevel=1) as tar:
            for entry in source.getmembers():
                tar.addfile(entry, source.extractfile(entry))
            zeros = os.path.join(self.case, "zeros")
            with open(zeros, "wb") as f:
                f.truncate(PADDING)
            tar.add(zeros, arcname="padding")
            os.unlink(zeros)

        def slow_download():
            self.services.faults(chunk_delay_ms=20)

        def downloading(app):
            return app.wait_for("update window: Downloading update")

        def unpacking(app):
            return wait_for(lambda: unpacked_so_far(self.prefix) > 0, timeout=60, step=0.01)

        cases = [("download", self.archive, slow_download, downloading), ("unpack", padded, lambda: None, unpacking)]
        for number, (name, archive, arrange, arrive) in enumerate(cases):
            with self.subTest(name):
                self.home = os.path.join(self.case, "home-%d" % number)
                os.makedirs(self.home)
                self.services.call("POST", "/__test/reset")
                self.services.publish(self.next, archive)
                app = self.start(self.updating_env())
                update_window = self.open_update_window(app, sign_in=number == 0)
                arrange()
                self.click_install(update_window)
                self.assertTrue(arrive(app), "".join(app.log))
                quit_at = time.monotonic()
                written_before = unpacked_so_far(self.prefix)
                written_after = [written_before]

                def ended():
                    written_after[0] = max(written_after[0], unpacked_so_far(self.prefix))
                    return app.proc.poll() is not None

                self.tray_click("Quit Pelko Hub")
                self.assertTrue(wait_for(ended, timeout=20, step=0.01), "the app did not end")
                took = time.monotonic() - quit_at
                print("quit during the %s: the app ended %.1f s later; %d MiB of the padding written at the quit, "
                      "%d MiB at most after" % (name, took, written_before >> 20, written_after[0] >> 20), file=sys.stderr)
                self.assertEqual(app.proc.returncode, 0, "".join(app.log))
                self.assertLess(took, 5.0, "the quit took %.1f s" % took)
                # The unpack stopped where it was (the app waits for it on the way out), well short
                # of the whole padding (here it stopped near 250 MiB; one that ran on was seen
                # at 1021 MiB), and took its folder with it.
                self.assertLess(written_after[0], PADDING * 3 // 4)
                self.assertEqual(support.leftovers(self.prefix), [])
                self.apps.remove(app)
                # What was left, the next start clears; the install is the one it was.
                self.services.call("POST", "/__test/reset")
                self.assertEqual(support.starts(self.prefix, self.home, self.services.update_env(os.environ)), self.first)
                self.assertEqual(support.leftovers(self.prefix), [])
                self.assertEqual(support.installed_version(self.prefix), self.first)

    def test_a_system_install_points_to_the_package_manager_and_changes_nothing(self):
        self.services.publish(self.next, self.archive)
        undo = support.make_system_owned(self.prefix, self.first)
        try:
            before = support.snapshot(self.prefix)
            app = self.start(self.updating_env())
            # The scheduled check announces nothing the user could act on: no menu line, no notice.
            self.assertTrue(app.wait_for("scheduled check: ") or app.wait_for('update waiting "%s"' % self.next),
                            "".join(app.log))
            self.assertFalse(app.saw('update waiting "%s"' % self.next), "".join(app.log))
            self.assertNotIn("Update Pelko Hub to %s\u2026" % self.next, self.tray_menu())
            # Asked, the updater says where the update comes from.
            self.tray_click("Check for Updates\u2026")
            self.assertTrue(app.wait_for("you have %s. This copy was installed by your system, so the update comes "
                                         "through your system's package manager." % self.first), "".join(app.log))
            self.shot("package-manager")
            self.assertEqual(support.snapshot(self.prefix), before)
        finally:
            undo()

    def test_a_skipped_version_is_not_announced_again(self):
        self.services.publish(self.next, self.archive)
        app = self.start(self.updating_env())
        self.assertTrue(app.wait_for('update waiting "%s"' % self.next), "".join(app.log))
        update_window = self.open_update_window(app)
        x, y, _, _ = desktop.window_geometry(update_window)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + SKIP_BUTTON[0]), str(y + SKIP_BUTTON[1]),
                        "click", "1"], check=True)
        self.assertTrue(wait_for(lambda: not desktop.visible_windows("Software Update")), "the window stayed")
        app.stop()
        self.apps.remove(app)

        # The next start's scheduled check finds the same version and keeps quiet about it.
        again = self.start(self.updating_env())
        self.assertTrue(again.wait_for("scheduled check: %s was skipped" % self.next), "".join(again.log))
        self.assertFalse(again.saw('update waiting "%s"' % self.next))
        self.assertEqual(support.installed_version(self.prefix), self.first)

    def test_without_an_update_key_updates_are_off(self):
        env = dict(self.services.app_env(os.environ), PELKO_HUB_TRACE_LOAD="1", PELKO_HUB_UPDATE_PUBLIC_KEY="REPLACE_ME_" + "k" * 40)
        app = self.start(env)
        self.assertTrue(app.wait_for("Pelko Hub: PELKO_UPDATE_PUBLIC_KEY isn't set in this build, so Hub updates are off."))

        # The tray's check says so instead of checking.
        self.assertTrue(wait_for(lambda: self.panel.items), "the tray item never registered")
        self.assertEqual(desktop.visible_windows("Updates aren't set up in this build"), [])
        self.panel.click(self.panel.items[-1], "Check for Updates\u2026")
        self.assertTrue(wait_for(lambda: desktop.visible_windows("Updates aren't set up in this build")),
                        "no alert from Check for Updates…")


if __name__ == "__main__":
    ARGS, unittest_argv = desktop.command_line()
    unittest.main(argv=unittest_argv)
