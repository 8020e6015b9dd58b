#!/usr/bin/env bash
# Runs a command with Xfce's window manager (xfwm4) managing the display, as on a real desktop:
# started first, waited for until it owns the display's WM_S0 selection, ended afterwards.
# Run inside scripts/with-display.sh.
set -euo pipefail
xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 &
wm=$!

# xfwm4 (and the panel) bring up Xfce's settings daemon, xfconfd, over the session bus. Left to
# itself it ends only when the bus goes, writing its settings files into the private folders
# while with-display.sh removes them ("Directory not empty"). Ended here, while the bus is still
# there to name it, and waited for.
stop_settings_daemon() {
  local pid
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.GetConnectionUnixProcessID string:org.xfce.Xfconf 2>/dev/null | awk '/uint32/ { print $2 }')
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  echo "xfconfd ($pid) did not end" >&2
}
trap 'kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; stop_settings_daemon' EXIT
for _ in $(seq 100); do
  wmctrl -m >/dev/null 2>&1 && break
  sleep 0.1
done
wmctrl -m >/dev/null 2>&1 || { echo "xfwm4 did not start" >&2; exit 1; }
"$@"
