#!/usr/bin/python3
"""The crown in KDE Plasma's system tray, run by bench/kde_tray_check.sh inside a Plasma session
(kwin_x11, kded5 holding org.kde.StatusNotifierWatcher, plasmashell): the app started at login
shows its crown in the panel, a left click on it shows the window (Plasma's tray calls Activate),
so does a middle click (SecondaryActivate), and a right click opens the menu, whose
"Open Pelko Hub" shows the window. Prints one line per check,
PASS or FAIL, with screenshots in the shots folder; exits 1 when any check failed.
Usage: kde_tray_check.py --bin BUILD/bin [--shots DIR]"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import desktop_test_support as desktop  # noqa: E402
import tray_screen  # noqa: E402
from sni_watcher import Watcher  # noqa: E402

PANEL = 60   # Plasma's default panel, along the bottom, is 44 px at 1080 rows: a strip that holds it
args, _ = desktop.command_line()
failures = []


def check(name, ok, detail=""):
    print("%s: %s%s" % ("PASS" if ok else "FAIL", name, " (%s)" % detail if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(name)
    return ok


def shot(name):
    return desktop.screenshot(os.path.join(args.shots, "kde-%s.png" % name))


def crown():
    return tray_screen.crown_in_strip(shot("tray"), 1080 - PANEL, 1080)


def click(x, y, button):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], check=True)


def hide_window(app):
    window = app.window()
    if window:
        desktop.press_close_button(window)
        desktop.wait_for(lambda: not app.window(), 10, 0.2)


bus = Watcher()   # only its calls: kded5 owns the watcher name
home = tempfile.TemporaryDirectory(prefix="pelko-kde-")
app = desktop.App(args.bin, home.name, {}, "--background")
try:
    check("the page loaded", desktop.wait_for(lambda: app.loads >= 1, 30, 0.2))
    place = desktop.wait_for(crown, 30, 0.5)
    if check("the crown shows in Plasma's tray", place, "see %s" % os.path.join(args.shots, "kde-tray.png")):
        x, y = place
        print("       at %d,%d" % (x, y))
        for button, name, call in ((1, "left", "Activate"), (2, "middle", "SecondaryActivate")):
            click(x, y, button)
            check("a %s click on the crown shows the window" % name, desktop.wait_for(app.window, 10, 0.2),
                  "Plasma's tray calls %s; see %s" % (call, shot("%s-click" % name)))
            hide_window(app)
            click(960, 500, 1)   # closes whatever the click opened instead

        labels = [text for _, text in bus.menu(bus.watchers_items()[0]) if text != "---"]
        before = shot("before-menu")
        click(x, y, 3)
        rows = []
        def menu_shown():
            rows[:] = tray_screen.menu_rows(before, shot("menu"))
            return len(rows) == len(labels)
        if check("a right click on the crown opens its menu", desktop.wait_for(menu_shown, 10, 0.5),
                 "%d rows of text for the entries %r; see %s" % (len(rows), labels, os.path.join(args.shots, "kde-menu.png"))):
            click(*rows[labels.index("Open Pelko Hub")], 1)
            check("the menu's Open Pelko Hub shows the window", desktop.wait_for(app.window, 10, 0.2),
                  "see %s" % shot("menu-open"))
finally:
    app.stop()
    bus.close()
    log = os.path.join(args.shots, "kde-app.log")
    with open(log, "w") as f:
        f.write("".join(app.log))
    home.cleanup()
print("%d of the checks failed" % len(failures) if failures else "all checks passed")
sys.exit(1 if failures else 0)
