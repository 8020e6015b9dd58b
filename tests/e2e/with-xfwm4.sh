#!/usr/bin/env bash
# Runs a command with Xfce's window manager (xfwm4) managing the display, as on a real desktop:
# started first, waited for until it owns the display's WM_S0 selection, ended afterwards.
# Run inside scripts/with-display.sh.
set -euo pipefail
xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.1
done
wmctrl -m >/dev/null 2>&1 || { echo "xfwm4 did not start" >&2; exit 1; }
"$@"
