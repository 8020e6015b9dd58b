#!/usr/bin/env bash
# Runs a command under its own Xvfb (unless a display is already given with PELKO_KEEP_DISPLAY=1),
# with a private D-Bus session, so GUI tests never need the developer's desktop.
set -euo pipefail
if [ "${PELKO_KEEP_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- "$@"
