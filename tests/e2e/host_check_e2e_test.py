#!/usr/bin/python3
"""The real app signed in against the local services, with Aurora on disk: a bundle a music
program would load shows a plain card; one whose VST3 lacks its program file shows the warning
in the card, in the warning colour, as a person sees it on screen.

Needs Debian's python3-gi (libsecret through introspection, to keep the session the way the app
keeps it), hence /usr/bin/python3.
Usage: host_check_e2e_test.py --bin BUILD/bin [--shots DIR]
"""
import os
import shutil
import platform
import plistlib
import unittest

import desktop_test_support as desktop
from signed_in_app import SignedInAppTest

WARNING_RGB = (0xF2, 0xA3, 0xA3)   # the page's warning colour


def warning_pixels(png, window):
    x, y, w, h = desktop.window_geometry(window)
    width, height, data = desktop.read_rgb(png, "%dx%d+%d+%d" % (w, h, x, y))
    count = 0
    for i in range(0, len(data), 3):
        if all(abs(data[i + k] - WARNING_RGB[k]) <= 10 for k in range(3)):
            count += 1
    return count


class HostCheckTest(SignedInAppTest):
    NAME = "hostcheck"
    ANON_KEY = "host-check-e2e-key"

    def warning_seen(self, name, with_binary):
        """Starts the app signed in with Aurora 1.4.2 (the store's version) in ~/.vst3 and returns
        how many pixels of the home view are in the warning colour once the card is drawn."""
        home = os.path.join(self.root, name)
        contents = os.path.join(home, ".vst3", "Aurora.vst3", "Contents")
        machine = platform.machine() + "-linux"
        os.makedirs(os.path.join(contents, machine if with_binary else "Resources"))
        with open(os.path.join(contents, "Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleShortVersionString": "1.4.2"}, f)
        if with_binary:
            # The plug-in binary the local services ship: a real shared object with the VST3 entry point.
            shutil.copyfile(os.path.join(self.ARGS.bin, "pelko-sample-plugin.so"), os.path.join(contents, machine, "Aurora.so"))

        # The keyring of with-display.sh is the test's; one session item, replaced per run.
        self.sign_in_demo()
        app = self.start_app(home)
        self.assertTrue(desktop.wait_for(lambda: app.loads >= 1, 30, 0.2), "the page never loaded")
        window = desktop.wait_for(app.window, 20, 0.2)
        self.assertTrue(window, "no window")

        best = 0
        for attempt in range(40):
            png = desktop.screenshot(os.path.join(self.ARGS.shots, "hostcheck-%s.png" % name))
            best = max(best, warning_pixels(png, window))
            if (best > 0) == (not with_binary) and attempt >= 6:
                break
            desktop.wait_for(lambda: False, 0.5, 0.5)
        app.stop()
        return best

    def test_a_broken_bundle_shows_the_warning_and_a_good_one_does_not(self):
        good = self.warning_seen("good", with_binary=True)
        broken = self.warning_seen("broken", with_binary=False)
        self.assertEqual(good, 0, "a bundle a host would load got a warning (see hostcheck-good.png)")
        self.assertGreater(broken, 30, "no warning on the broken bundle's card (see hostcheck-broken.png)")


if __name__ == "__main__":
    SignedInAppTest.ARGS, argv = desktop.command_line()
    unittest.main(argv=argv)
