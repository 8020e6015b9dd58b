#!/usr/bin/python3
"""Runs a command with Xfce's panel (xfce4-panel, its systray taking StatusNotifierItems) as the
desktop's tray, as on a real Xfce desktop: closing the app's window then hides it to the crown.
Run inside scripts/with-display.sh, and under tests/e2e/with-xfwm4.sh for the whole desktop.
Usage: with-xfce-panel.py COMMAND [ARGS...]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop_test_support as desktop  # noqa: E402
from panel_contrast_test import start_panel  # noqa: E402

panel = start_panel((0x34, 0x34, 0x34))   # Xfce's default dark panel
try:
    if not desktop.wait_for(lambda: desktop.session_name_owned("org.kde.StatusNotifierWatcher"), 20, 0.2):
        sys.exit("the panel's tray never came up")
    sys.exit(subprocess.call(sys.argv[1:]))
finally:
    panel.terminate()
    try:
        panel.wait(timeout=10)
    except subprocess.TimeoutExpired:
        panel.kill()
