#!/usr/bin/env python3
"""The real app installing, updating and removing a plug-in against the real local services, driven
as a user drives it: typing into the sign-in form, clicking the buttons on the plug-in's card,
following a pelkohub:// link from a second launch. Asserts on the files in the plug-in folders and
the Trash, on what reached the server, and on what the window shows.

Runs with a temporary HOME and XDG folders (inside scripts/with-display.sh, whose D-Bus session has
the Secret Service the session is kept in), so it never touches the real user's files.
Usage: library_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import io
import json
import os
import platform
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop_test_support as desktop  # noqa: E402
from local_services import LocalServices  # noqa: E402

ARGS = None
ANON_KEY = "library-e2e-key"
DEMO = ("demo@pelko.test", "pelko-demo")

# Colours of the page (resources/index.html) that mark what a card offers.
GOLD_BUTTON = [(233, 180, 95), (245, 205, 134)]   # .btn and .btn:hover: Install, Update, Sign in
INSTALLED_BUTTON = [(17, 38, 26)]                  # .btn.ok: "Installed"
RED_MENU_TEXT = [(242, 163, 163)]                  # .menu .red: "Uninstall"
BAD_TOAST = [(51, 26, 26)]                         # .toast.bad over the page


def wait_for(predicate, timeout=30.0, step=0.2):
    return desktop.wait_for(predicate, timeout, step)


# ---- what the screen shows ---------------------------------------------------------------------

class Screen:
    """One screenshot as RGB bytes, for finding the page's flat-coloured controls."""

    def __init__(self, png):
        self.width, self.height, self.data = desktop.read_rgb(png)

    def regions(self, colours, tolerance=4, min_size=(1, 1)):
        """Bounding boxes (x0, y0, x1, y1) of connected areas in any of the colours, top to
        bottom then left to right; text inside a button does not split it (its box is kept)."""
        w, h, data = self.width, self.height, self.data
        mask = bytearray(w * h)
        for i in range(w * h):
            r, g, b = data[3 * i], data[3 * i + 1], data[3 * i + 2]
            for cr, cg, cb in colours:
                if abs(r - cr) <= tolerance and abs(g - cg) <= tolerance and abs(b - cb) <= tolerance:
                    mask[i] = 1
                    break
        boxes = []
        for start in range(w * h):
            if mask[start] != 1:
                continue
            mask[start] = 2
            stack = [start]
            x0 = x1 = start % w
            y0 = y1 = start // w
            while stack:
                i = stack.pop()
                x, y = i % w, i // w
                x0, x1, y0, y1 = min(x0, x), max(x1, x), min(y0, y), max(y1, y)
                for j in (i - 1 if x > 0 else -1, i + 1 if x < w - 1 else -1, i - w, i + w):
                    if 0 <= j < w * h and mask[j] == 1:
                        mask[j] = 2
                        stack.append(j)
            if x1 - x0 + 1 >= min_size[0] and y1 - y0 + 1 >= min_size[1]:
                boxes.append((x0, y0, x1, y1))
        # Reading order: boxes whose tops are within 12 px share a row (a card with a pass line
        # draws its button a few pixels lower than its neighbours).
        rows = []
        for box in sorted(boxes, key=lambda b: b[1]):
            if rows and box[1] - rows[-1][0][1] < 12:
                rows[-1].append(box)
            else:
                rows.append([box])
        return [box for row in rows for box in sorted(row)]

    def card_buttons(self, colours):
        """Card-wide buttons (a card is 192 px wide; its button at least 100 px) in the colours."""
        return [b for b in self.regions(colours, min_size=(100, 28)) if b[2] - b[0] < 200 and b[3] - b[1] < 42]

    def count(self, colours, tolerance=4):
        return sum(b[2] - b[0] + 1 for b in self.regions(colours, tolerance))


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def park_pointer(window):
    """Rests the pointer on the window's footer, where no button changes colour under it. Without
    a window manager, keys reach the embedded page only while the pointer is over the window
    (X then delivers them to the page's window under it; JUCE does not pass on keys that reach
    its own top-level window)."""
    x, y, width, height = desktop.window_geometry(window)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height - 12)], check=True)


def click(window, point):
    subprocess.run(["xdotool", "mousemove", "--sync", str(point[0]), str(point[1]), "click", "1"], check=True)
    park_pointer(window)


# ---- the services and the app --------------------------------------------------------------------

class App(desktop.App):
    """The app with a given HOME, pointed at the services; standard error is kept for the report."""

    def __init__(self, home, services, *args, env=None):
        super().__init__(ARGS.bin, home, services.app_env(env or {}), *args, stop_timeout=30)

    def processes(self, pattern):
        """Ids of the app's descendants whose command line matches the pattern."""
        matching = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True).stdout
        return sorted(set(desktop.descendants(self.proc.pid)) & {int(p) for p in matching.split()})


def gave_back_mb(log, process, what="code pages"):
    """The MB a process said it gave back of what ("code pages", "idle libraries"), or None
    before it said so. The helper, the web process and the app share one standard error: only a
    whole line counts, so a line another process's output broke into is never misread."""
    line_pattern = re.compile(r"%s: gave back (\d+) MB of %s" % (re.escape(process), re.escape(what)))
    for line in log:
        found = line_pattern.fullmatch(line.rstrip("\n"))
        if found:
            return int(found.group(1))
    return None


class TraceLinesTest(unittest.TestCase):
    def test_only_whole_lines_are_read(self):
        cases = [
            (["pelko-hub-webhost: gave back 12 MB of code pages\n"], "pelko-hub-webhost", "code pages", 12),
            (["pelko-hub web process: gave back 3 MB of idle libraries\n"], "pelko-hub web process", "idle libraries", 3),
            (["pelko-hub-webhost: gave back 3 MB of idle libraries\n"], "pelko-hub-webhost", "code pages", None),
            # Two processes' lines broken into each other, as one run's log had them.
            (["pelko-hub-webhost: gave back pelko-hub web process: gave back 12 MB of code pages\n",
              "3 MB of code pages\n"], "pelko-hub-webhost", "code pages", None),
            (["pelko-hub-webhost: gave back pelko-hub web process: gave back 12 MB of code pages\n",
              "3 MB of code pages\n"], "pelko-hub web process", "code pages", None),
            (["xpelko-hub-webhost: gave back 5 MB of code pages\n", "pelko-hub-webhost: gave back 5 MB of code pages!\n"],
             "pelko-hub-webhost", "code pages", None),
        ]
        for log, process, what, want in cases:
            with self.subTest(log=log, process=process):
                self.assertEqual(gave_back_mb(log, process, what), want)


def mapped_file_kib(pid):
    """The file pages a process maps (RssFile), in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssFile:"):
                return int(line.split()[1])
    raise AssertionError("no RssFile for process %d" % pid)


def bundle_version(bundle):
    with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
        return plistlib.load(f)["CFBundleShortVersionString"]


def elf_library(size):
    """The ELF header of a shared object for this machine, then random bytes: what a host checks
    before it loads a plug-in (nothing here loads it)."""
    with open("/proc/self/exe", "rb") as f:
        header = bytearray(f.read(20))
    header[16:18] = (3).to_bytes(2, "little")   # ET_DYN
    return bytes(header) + os.urandom(max(0, size - len(header)))


def make_aurora_zip(path, version, payload_bytes):
    """An archive as the site ships Aurora: both bundles at the top, with a binary of the size given."""
    plist = plistlib.dumps({"CFBundleIdentifier": "audio.pelko.aurora", "CFBundleShortVersionString": version})
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("Aurora.lv2/Contents/Info.plist", plist)
        z.writestr("Aurora.lv2/manifest.ttl", "<https://pelko.audio/plugins/aurora> a <http://lv2plug.in/ns/lv2core#Plugin> ;\n"
                                              "    <http://lv2plug.in/ns/lv2core#binary> <aurora.so> .\n")
        z.writestr("Aurora.lv2/aurora.so", elf_library(payload_bytes))
        z.writestr("Aurora.vst3/Contents/Info.plist", plist)
        z.writestr("Aurora.vst3/Contents/%s-linux/Aurora.so" % platform.machine(), elf_library(1024))


def services_args(*args):
    """Marks a test whose local services start with these extra flags."""
    def mark(test):
        test.services_args = args
        return test
    return mark


def bundle_files(home, archive):
    """Where each file of the archive lands once installed (bundles ending .lv2 go to ~/.lv2,
    .vst3 to ~/.vst3, whatever folder holds them in the archive), with its bytes."""
    files = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            parts = info.filename.rstrip("/").split("/")
            bundle = next((i for i, part in enumerate(parts) if part.endswith((".lv2", ".vst3"))), None)
            if info.is_dir() or bundle is None:
                continue
            folder = "." + parts[bundle].rsplit(".", 1)[1]
            files[os.path.join(home, folder, *parts[bundle:])] = z.read(info)
    return files


def files_under(folders):
    return {os.path.join(root, name) for folder in folders for root, _, names in os.walk(folder) for name in names}


def trash_info(path):
    """The [Trash Info] keys of a .trashinfo file."""
    values = {}
    with open(path) as f:
        assert f.readline().strip() == "[Trash Info]", path + " is not a trash info file"
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                values[key] = value
    return values


class ScreenSteps:
    """Steps on the screen for the tests that drive the page as a user: screenshots until the
    screen shows something, and the demo account typed into the sign-in form. A test class using
    it sets SHOT_PREFIX and says where screenshots go (shots_dir)."""
    SHOT_PREFIX = "library-"

    def shots_dir(self):
        raise NotImplementedError

    def shot(self, name):
        return Screen(desktop.screenshot(os.path.join(self.shots_dir(), self.SHOT_PREFIX + name + ".png")))

    def wait_for_screen(self, name, test, message, timeout=30.0):
        """Screenshots until test(screen) holds; the last one is kept under `name`."""
        def seen():
            screen = self.shot(name)
            return screen if test(screen) else None
        screen = wait_for(seen, timeout=timeout, step=0.5)
        self.assertTrue(screen, message + " (see %s%s.png)" % (self.SHOT_PREFIX, name))
        return screen

    def type_sign_in(self, shot):
        # The sign-in form is up when its wide gold button is on screen.
        self.wait_for_screen(shot, lambda s: any(b[2] - b[0] > 300 for b in s.regions(GOLD_BUTTON, min_size=(300, 40))),
                             "the sign-in form never showed")
        time.sleep(0.3)   # the page focuses the e-mail field just after showing the form
        subprocess.run(["xdotool", "type", "--delay", "15", DEMO[0]], check=True)
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "15", DEMO[1]], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)


class LibraryTest(ScreenSteps, unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="pelko-library-e2e-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.services = LocalServices(os.path.join(ARGS.bin, "pelko-services"), os.path.join(self.root, "services"),
                                      ANON_KEY, timeout=10,
                                      extra_args=getattr(getattr(self, self._testMethodName), "services_args", ()))
        self.apps = []
        self.stopped = []
        self.lv2 = os.path.join(self.home, ".lv2", "Aurora.lv2")
        self.vst3 = os.path.join(self.home, ".vst3", "Aurora.vst3")

    def tearDown(self):
        for app in self.apps:
            app.stop()
        # What the app said, for when a step fails.
        with open(os.path.join(ARGS.shots, "library-%s.log" % self._testMethodName), "w") as log:
            for app in self.apps + self.stopped:
                log.write("".join(app.log))
        self.services.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- steps a user takes ----------------------------------------------------------------

    def start_app(self, env=None):
        app = App(self.home, self.services, env=env)
        self.apps.append(app)
        self.assertTrue(wait_for(lambda: app.loads >= 1), "the page never finished loading")
        self.assertTrue(wait_for(app.window), "no visible main window")
        # Once the window is active (there is no window manager to make it so), keys reach the page.
        park_pointer(app.window())
        subprocess.run(["xdotool", "windowfocus", "--sync", str(app.window())], check=True)
        return app

    def stop_app(self, app):
        app.stop()
        self.apps.remove(app)
        self.stopped.append(app)

    def shots_dir(self):
        return ARGS.shots

    def sign_in(self, shot):
        before = self.services.stat("token_password")
        self.type_sign_in(shot)
        self.assertTrue(wait_for(lambda: self.services.stat("token_password") == before + 1),
                        "the typed e-mail and password never reached the server")

    def show_plugin(self, app, slug, name, test, message):
        """Follows pelkohub://plugin/<slug>: the page reloads the library and the installed
        plug-ins and switches to My Plugins. Returns the screen once My Plugins is drawn (the
        owned cards in one row, no store cards below) and passes test(screen)."""
        before = self.services.stat("hub-library")
        self.assertEqual(app.launch_again("pelkohub://plugin/" + slug), 0)
        self.assertTrue(wait_for(lambda: self.services.stat("hub-library") > before),
                        "the link did not make the page reload the library")

        last = []

        def my_plugins_settled(screen):
            buttons = screen.card_buttons(GOLD_BUTTON + INSTALLED_BUTTON)
            one_row = len(buttons) >= 3 and max(b[1] for b in buttons) - min(b[1] for b in buttons) < 10
            # Two shots alike: the view switch and re-render are over.
            same = buttons == last
            last[:] = buttons
            return one_row and same and test(screen)
        return self.wait_for_screen(name, my_plugins_settled, message)

    # ---- the story ---------------------------------------------------------------------------

    def test_broken_download_installs_nothing_and_says_so(self):
        # A slow download (so its progress can be watched) whose checksum the site names wrongly.
        archive = os.path.join(self.root, "aurora.zip")
        make_aurora_zip(archive, "1.4.2", 4 * 1024 * 1024)
        self.services.serve_archive("aurora", archive)
        self.services.call("POST", "/__test/faults", {"wrong_sha256": True, "chunk_delay_ms": 40})

        app = self.start_app()
        self.sign_in("b0-sign-in")
        screen = self.show_plugin(app, "aurora", "b1-my-plugins", lambda s: len(s.card_buttons(GOLD_BUTTON)) == 3,
                                  "My Plugins does not offer Install on Aurora, Ember Comp and Prism EQ")
        aurora = screen.card_buttons(GOLD_BUTTON)[0]
        click(app.window(), centre(aurora))
        # While it downloads (the server has begun sending it), Aurora's card shows progress in
        # place of its button.
        self.assertTrue(wait_for(lambda: self.services.stat("storage") == 1), "the download never started")
        self.wait_for_screen("b2-downloading", lambda s: [b for b in s.card_buttons(GOLD_BUTTON) if b[0] <= aurora[2]] == [],
                             "Aurora's card never showed the download")

        # Then the page says so, and Aurora is offered again as before.
        self.wait_for_screen("b3-refused", lambda s: s.regions(BAD_TOAST, tolerance=5, min_size=(200, 30))
                             and len(s.card_buttons(GOLD_BUTTON)) == 3,
                             "no error showed after the download that did not match its checksum")
        self.assertFalse(os.path.exists(self.lv2) or os.path.exists(self.vst3), "an unchecked archive was installed")
        self.assertEqual(self.leftover_work_folders(app), [])
        self.assertEqual((self.services.stat("hub-download"), self.services.stat("storage")), (1, 1))

    def test_install_update_uninstall_and_restore(self):
        app = self.start_app()
        self.sign_in("0-sign-in")
        # The owned plug-ins' cards: Aurora first (the site's order), each offering Install.
        self.wait_for_screen("1-signed-in", lambda s: len(s.card_buttons(GOLD_BUTTON)) >= 3,
                             "the owned plug-ins' Install buttons never showed")

        # Install from the card a link leads to.
        screen = self.show_plugin(app, "aurora", "2-my-plugins", lambda s: len(s.card_buttons(GOLD_BUTTON)) == 3,
                                  "My Plugins does not offer Install on Aurora, Ember Comp and Prism EQ")
        click(app.window(), centre(screen.card_buttons(GOLD_BUTTON)[0]))
        self.assertTrue(wait_for(lambda: self.services.stat("hub-download") == 1), "Install asked for no download")
        self.assertTrue(wait_for(lambda: os.path.isdir(self.lv2) and os.path.isdir(self.vst3), timeout=60),
                        "Aurora's bundles never reached ~/.lv2 and ~/.vst3")
        self.assertEqual(bundle_version(self.lv2), "1.4.2")
        self.assertEqual(bundle_version(self.vst3), "1.4.2")
        self.assertTrue(os.path.isfile(os.path.join(self.vst3, "Contents", "x86_64-linux", "Aurora.so")))
        self.assertTrue(os.path.isfile(os.path.join(self.lv2, "manifest.ttl")))
        self.assertFalse(os.path.exists(os.path.join(self.home, ".vst3", "Ember Comp.vst3")),
                         "the click installed another card's plug-in")
        # The card now says Installed (the only installed plug-in, so the only such button).
        self.wait_for_screen("3-installed", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 1,
                             "Aurora's card does not show Installed")
        stats = self.services.stats()
        self.assertEqual((stats.get("hub-download"), stats.get("storage")), (1, 1))
        # The work folder of the download is gone once the bundles are placed.
        self.assertEqual(self.leftover_work_folders(app), [])

        # A newer release: the next start of the app (session restored from the Secret Service)
        # offers it on the card.
        self.assertEqual(self.services.call("POST", "/__test/release", {"product": "aurora", "version": "1.5.0"})["version"], "1.5.0")
        self.stop_app(app)
        app = self.start_app()
        # Aurora's card offers Update (beside its "…" button) and none says Installed.
        screen = self.show_plugin(app, "aurora", "4-update-offered",
                                  lambda s: len(s.card_buttons(GOLD_BUTTON)) == 3 and not s.card_buttons(INSTALLED_BUTTON),
                                  "Aurora's card does not offer the update")
        self.assertEqual(self.services.stat("token_password"), 1, "the restart asked for the password again")
        update = screen.card_buttons(GOLD_BUTTON)[0]
        install = screen.card_buttons(GOLD_BUTTON)[1]
        self.assertLess(update[2] - update[0], install[2] - install[0] - 30, "Aurora's button has no menu beside it")
        click(app.window(), centre(update))
        self.assertTrue(wait_for(lambda: os.path.isdir(self.lv2) and bundle_version(self.lv2) == "1.5.0"
                                 and os.path.isdir(self.vst3) and bundle_version(self.vst3) == "1.5.0", timeout=60),
                        "the update never put 1.5.0 in place")
        self.wait_for_screen("5-updated", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 1,
                             "Aurora's card does not show Installed after the update")
        self.assertEqual(self.services.stat("hub-download"), 2)
        self.assertEqual(self.leftover_work_folders(app), [])
        # Nothing but the bundles: no backup or staging copies beside them.
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, ".lv2"))), ["Aurora.lv2"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, ".vst3"))), ["Aurora.vst3"])

        # Uninstall from the card's menu: both bundles go to the freedesktop Trash.
        installed = self.shot("5-updated").card_buttons(INSTALLED_BUTTON)[0]
        # The "…" button sits just right of the Installed button, 34 px wide with a 6 px gap.
        click(app.window(), (installed[2] + 24, (installed[1] + installed[3]) // 2))
        menu = self.wait_for_screen("6-menu", lambda s: s.regions(RED_MENU_TEXT, tolerance=12),
                                    "the card's menu with Uninstall never opened")
        uninstall = menu.regions(RED_MENU_TEXT, tolerance=12)
        click(app.window(), ((min(b[0] for b in uninstall) + max(b[2] for b in uninstall)) // 2,
                             (min(b[1] for b in uninstall) + max(b[3] for b in uninstall)) // 2))
        self.assertTrue(wait_for(lambda: not os.path.exists(self.lv2) and not os.path.exists(self.vst3)),
                        "the bundles are still in the plug-in folders")
        self.wait_for_screen("7-uninstalled", lambda s: not s.card_buttons(INSTALLED_BUTTON)
                             and len(s.card_buttons(GOLD_BUTTON)) >= 3,
                             "Aurora's card does not offer Install again")

        trash = os.path.join(app.env["XDG_DATA_HOME"], "Trash")
        for bundle in (self.lv2, self.vst3):
            name = os.path.basename(bundle)
            trashed = os.path.join(trash, "files", name)
            self.assertTrue(os.path.isdir(trashed), name + " is not in the Trash")
            self.assertEqual(bundle_version(trashed), "1.5.0")
            info = trash_info(os.path.join(trash, "info", name + ".trashinfo"))
            self.assertEqual(urllib.parse.unquote(info["Path"]), bundle)
            self.assertRegex(info["DeletionDate"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")

        # Restored as a file manager does (move back to Path, drop the info; `gio trash --restore`
        # needs gvfs's trash backend, which the test machines lack), the app sees it again.
        for bundle in (self.lv2, self.vst3):
            name = os.path.basename(bundle)
            info_file = os.path.join(trash, "info", name + ".trashinfo")
            os.rename(os.path.join(trash, "files", name), urllib.parse.unquote(trash_info(info_file)["Path"]))
            os.remove(info_file)
        self.assertEqual(bundle_version(self.lv2), "1.5.0")
        self.show_plugin(app, "aurora", "8-restored", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 1,
                         "the restored Aurora is not shown as installed")

        stats = self.services.stats()
        self.assertEqual(stats.get("rejected_apikey", 0), 0, "a call went out without the app's API key")
        self.assertEqual(stats.get("unauthorized", 0), 0, "a call went out without a valid session")
        self.assertIsNone(app.proc.poll(), "the app ended")

    def test_cards_follow_what_pelko_changes_without_a_restart(self):
        app = self.start_app()
        self.sign_in("p0-sign-in")
        self.show_plugin(app, "aurora", "p1-my-plugins", lambda s: len(s.card_buttons(GOLD_BUTTON)) == 3,
                         "My Plugins does not offer Install on Aurora, Ember Comp and Prism EQ")

        # The command line, as the same user in the same session, with the session the app signed in.
        pelko = [os.path.join(ARGS.bin, "pelko")]
        out = subprocess.run(pelko + ["install", "aurora"], env=app.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.isdir(self.lv2))
        self.wait_for_screen("p2-installed-by-pelko", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 1
                             and len(s.card_buttons(GOLD_BUTTON)) == 2,
                             "Aurora's card does not show what pelko installed")

        out = subprocess.run(pelko + ["remove", "aurora"], env=app.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.wait_for_screen("p3-removed-by-pelko", lambda s: not s.card_buttons(INSTALLED_BUTTON)
                             and len(s.card_buttons(GOLD_BUTTON)) == 3,
                             "Aurora's card does not offer Install again after pelko removed it")
        self.assertEqual(self.services.stat("token_password"), 1, "pelko did not use the app's session")
        self.assertIsNotNone(app.window(), "the window went away")
        self.assertIsNone(app.proc.poll(), "the app ended")

    def padded_archive(self, product, megabytes):
        """The product's own archive with a stored padding file in its first bundle, served as
        its download, so that a download at a limited rate lasts seconds. Returns its path."""
        token = self.services.password_token(*DEMO)
        url = self.services.call("POST", "/site/.netlify/functions/hub-download", {"product": product}, bearer=token)["url"]
        with urllib.request.urlopen(url) as reply:
            original = reply.read()
        path = os.path.join(self.root, product + "-padded.zip")
        with zipfile.ZipFile(io.BytesIO(original)) as source, zipfile.ZipFile(path, "w") as target:
            bundle = None
            for info in source.infolist():
                target.writestr(info, source.read(info.filename))
                parts = info.filename.split("/")
                bundle = bundle or next(("/".join(parts[:i + 1]) for i, part in enumerate(parts)
                                         if part.endswith((".lv2", ".vst3"))), None)
            inside = "padding.bin" if bundle.endswith(".lv2") else "Contents/Resources/padding.bin"
            target.writestr(bundle + "/" + inside, os.urandom(megabytes * 1024 * 1024), zipfile.ZIP_STORED)
        self.services.serve_archive(product, path)
        return path

    def start_pelko_json(self, app, *args, seen=lambda: None):
        """pelko run as the app's user with --json; its events are collected as they come, each
        with what `seen()` returned at that moment."""
        err = tempfile.TemporaryFile("w+", dir=self.root)
        proc = subprocess.Popen([os.path.join(ARGS.bin, "pelko"), *args, "--json"], env=app.env, text=True,
                                stdout=subprocess.PIPE, stderr=err)
        proc.err = err
        proc.events = []
        proc.seen = seen

        def read():
            with proc.stdout:
                for line in proc.stdout:
                    event = json.loads(line)
                    proc.events.append((event, proc.seen()))
        proc.reader = threading.Thread(target=read, daemon=True)
        proc.reader.start()
        return proc

    def first_event(self, proc, names, timeout=30):
        found = wait_for(lambda: next(((e, seen) for e, seen in proc.events if e["event"] in names), None), timeout=timeout)
        self.assertTrue(found, "pelko said none of %s: %s" % (names, proc.events))
        return found

    def end_pelko(self, proc):
        proc.wait(60)
        proc.reader.join(10)
        with proc.err:
            proc.err.seek(0)
            self.assertEqual(proc.returncode, 0, proc.err.read())
        self.assertTrue(any(e["event"] == "done" and e.get("ok") is True for e, _ in proc.events),
                        "pelko never said its job ended well: %s" % proc.events)

    def assert_installed_as_archive(self, archive, bundles):
        want = bundle_files(self.home, archive)
        self.assertEqual(files_under(bundles), set(want), "the bundles hold other files than the archive")
        for path, data in want.items():
            with open(path, "rb") as f:
                self.assertTrue(f.read() == data, path + " differs from the archive")

    @services_args("--download-rate", "2M")
    def test_pelko_and_the_app_installing_one_product_take_turns(self):
        # Each archive takes about four seconds at the services' rate: the other program is asked
        # for the same product while it downloads.
        aurora = self.padded_archive("aurora", 8)
        ember = self.padded_archive("ember", 8)
        ember_vst3 = os.path.join(self.home, ".vst3", "Ember Comp.vst3")
        # Downloads asked for (hub-download) and sent (storage) from here on.
        asked0, sent0 = self.services.stat("hub-download"), self.services.stat("storage")

        def asked():
            return self.services.stat("hub-download") - asked0

        def sent():
            return self.services.stat("storage") - sent0
        app = self.start_app()
        self.sign_in("t0-sign-in")
        screen = self.show_plugin(app, "aurora", "t1-my-plugins", lambda s: len(s.card_buttons(GOLD_BUTTON)) == 3,
                                  "My Plugins does not offer Install on Aurora, Ember Comp and Prism EQ")

        # The app first: its download of Aurora runs when pelko is asked for Aurora.
        click(app.window(), centre(screen.card_buttons(GOLD_BUTTON)[0]))
        self.assertTrue(wait_for(lambda: sent() == 1), "the app's download never started")
        pelko = self.start_pelko_json(app, "install", "aurora", seen=lambda: os.path.isdir(self.lv2) and os.path.isdir(self.vst3))
        event, _ = self.first_event(pelko, ("waiting", "progress", "done"))
        self.assertEqual(event["event"], "waiting", "pelko did not wait for the app's install: %s" % pelko.events)
        self.assertEqual(asked(), 1, "pelko asked for a download while it waited")
        # pelko goes on only once the app's bundles are in place (the app's job is over).
        _, app_placed = self.first_event(pelko, ("progress",))
        self.assertTrue(app_placed, "pelko began its download before the app's install ended")
        self.end_pelko(pelko)
        self.assertEqual((asked(), sent()), (2, 2))
        self.wait_for_screen("t2-both-installed-aurora", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 1
                             and len(s.card_buttons(GOLD_BUTTON)) == 2, "Aurora's card does not show Installed")
        self.assertFalse(self.shot("t2-both-installed-aurora").regions(BAD_TOAST, tolerance=5, min_size=(200, 30)),
                         "the app showed an error")
        self.assert_installed_as_archive(aurora, [self.lv2, self.vst3])

        # Then pelko first: the app's Install of Ember Comp, clicked while pelko downloads it,
        # asks for its download only once pelko's bundle is in place.
        pelko = self.start_pelko_json(app, "install", "ember")
        self.first_event(pelko, ("progress",))
        click(app.window(), centre(self.shot("t3-pelko-downloading").card_buttons(GOLD_BUTTON)[0]))
        self.wait_for_screen("t4-app-waits", lambda s: len(s.card_buttons(GOLD_BUTTON)) == 1,
                             "Ember Comp's card did not take the click on Install")
        while pelko.poll() is None:
            # Read in this order, a second download seen means pelko's bundle was placed before it.
            asked_now = asked()
            placed = os.path.isfile(os.path.join(ember_vst3, "Contents", "Resources", "padding.bin"))
            self.assertTrue(asked_now == 3 or placed, "the app asked for Ember Comp while pelko was installing it")
            time.sleep(0.1)
        self.end_pelko(pelko)
        self.assertTrue(wait_for(lambda: asked() == 4, timeout=10),
                        "the app's install never went on after pelko's")
        self.wait_for_screen("t5-both-installed-ember", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 2
                             and len(s.card_buttons(GOLD_BUTTON)) == 1, "Ember Comp's card does not show Installed")
        self.assertTrue(wait_for(lambda: self.leftover_work_folders(app) == [], timeout=10), "a work folder was left")
        self.assertFalse(self.shot("t5-both-installed-ember").regions(BAD_TOAST, tolerance=5, min_size=(200, 30)),
                         "the app showed an error")
        self.assertEqual(sent(), 4)
        # One whole bundle each: no staging copy or backup beside them.
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, ".lv2"))), ["Aurora.lv2"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, ".vst3"))), ["Aurora.vst3", "Ember Comp.vst3"])
        self.assert_installed_as_archive(aurora, [self.lv2, self.vst3])
        self.assert_installed_as_archive(ember, [ember_vst3])
        self.assertIsNone(app.proc.poll(), "the app ended")

    def test_page_answers_after_its_memory_was_released_while_hidden(self):
        # The window closed to the tray for long enough (shortened here from half a minute) that
        # the web view gives back what it can do without (and before that, shown, the libraries
        # it never runs); shown again, it is the same page, never reloaded, and it answers as before.
        desktop.intern_window_manager_atoms()
        archive = os.path.join(self.root, "aurora.zip")
        make_aurora_zip(archive, "1.4.2", 64 * 1024)
        self.services.serve_archive("aurora", archive)
        app = self.start_app(env={"PELKO_HUB_HIDDEN_RELEASE_MS": "1500"})
        self.sign_in("h0-sign-in")
        self.wait_for_screen("h1-signed-in", lambda s: len(s.card_buttons(GOLD_BUTTON)) >= 3,
                             "the owned plug-ins' Install buttons never showed")
        released = "pelko-hub-webhost: released memory while hidden"
        self.assertNotIn(released, "".join(app.log), "memory was released while the window was shown")
        page_processes = (app.processes("pelko-hub-webhost"), app.processes(desktop.WEB_PROCESS_COMMAND))
        self.assertTrue(all(page_processes), "no helper or web process found: %s" % (page_processes,))
        loads = app.loads
        # Once the page is up, both give back the libraries they load but never run (shown).
        for process in ("pelko-hub-webhost", "pelko-hub web process"):
            self.assertTrue(wait_for(lambda: gave_back_mb(app.log, process, "idle libraries") is not None, timeout=10),
                            "the %s never gave back its idle libraries" % process)

        web_process = page_processes[1][0]
        mapped_before = mapped_file_kib(web_process)

        # Shown again before the delay is over: nothing is released, then or later.
        desktop.press_close_button(app.window())
        self.assertTrue(wait_for(lambda: app.window() is None, timeout=10), "the window did not close")
        self.assertEqual(app.launch_again(), 0)
        self.assertTrue(wait_for(app.window, timeout=10), "a second launch did not show the window")
        time.sleep(2.5)
        self.assertNotIn(released, "".join(app.log), "memory was released although the window came back in time")

        desktop.press_close_button(app.window())
        self.assertTrue(wait_for(lambda: app.window() is None, timeout=10), "the window did not close")
        self.assertTrue(wait_for(lambda: any(line.startswith(released) for line in app.log), timeout=20),
                        "the hidden window's memory was never released")
        # Then the code pages, in the helper and in the page's web process (the web host's part
        # loaded there): the web process's mapped file pages shrink to a fraction.
        for process in ("pelko-hub-webhost", "pelko-hub web process"):
            self.assertTrue(wait_for(lambda: gave_back_mb(app.log, process) is not None, timeout=10),
                            "the %s never gave back its code pages" % process)
            self.assertGreater(gave_back_mb(app.log, process), 0)
        self.assertLess(mapped_file_kib(web_process), mapped_before / 2,
                        "the web process still maps most of its code (%d KiB before)" % mapped_before)
        time.sleep(2.0)   # hidden a while longer after the release, as a window in the tray is
        self.assertIsNone(app.proc.poll(), "the app ended while its window was hidden")

        # Shown again by a link (as the tray's menu shows it): the page hears of it, reloads the
        # library through the bridge and draws My Plugins, and a click on Install works.
        screen = self.show_plugin(app, "aurora", "h2-shown-again", lambda s: len(s.card_buttons(GOLD_BUTTON)) == 3,
                                  "after being hidden, My Plugins does not offer Install on its three cards")
        click(app.window(), centre(screen.card_buttons(GOLD_BUTTON)[0]))
        self.assertTrue(wait_for(lambda: os.path.isdir(self.lv2) and os.path.isdir(self.vst3), timeout=60),
                        "Install clicked after the hidden spell installed nothing")
        self.wait_for_screen("h3-installed", lambda s: len(s.card_buttons(INSTALLED_BUTTON)) == 1,
                             "Aurora's card does not show Installed after the click")
        self.assertEqual(app.loads, loads, "the page was loaded again")
        self.assertEqual((app.processes("pelko-hub-webhost"), app.processes(desktop.WEB_PROCESS_COMMAND)), page_processes,
                         "the helper or the web process was replaced")
        self.assertEqual(sum(line.startswith(released) for line in app.log), 1)

    def leftover_work_folders(self, app):
        downloads = os.path.join(app.env["XDG_DATA_HOME"], "Pelko", "Downloads")
        return os.listdir(downloads) if os.path.isdir(downloads) else []


if __name__ == "__main__":
    ARGS, unittest_argv = desktop.command_line()
    unittest.main(argv=unittest_argv)
