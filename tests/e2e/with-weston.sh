#!/usr/bin/env bash
# Runs a command as in a Wayland session: weston's headless back end with Xwayland, and
# WAYLAND_DISPLAY, DISPLAY and XDG_SESSION_TYPE set as a Wayland desktop sets them. The app, an
# X11 program, reaches the screen through Xwayland, and the web host must stay on X11 although a
# Wayland display is offered. Run inside scripts/with-display.sh (its private HOME, runtime
# folder and session bus); the Xvfb it starts goes unused.
set -euo pipefail
log=$(mktemp)
socket="pelko-wayland-$$"
weston --backend=headless-backend.so --xwayland --no-config --socket="$socket" \
       --width=1920 --height=1080 --idle-time=0 >"$log" 2>&1 &
compositor=$!
trap 'kill "$compositor" 2>/dev/null || true; wait "$compositor" 2>/dev/null || true; rm -f "$log"' EXIT

# weston names the X display it listens on once Xwayland's sockets are up.
display=""
for _ in $(seq 100); do
  display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log" | head -1)
  [ -n "$display" ] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || { echo "weston did not start Xwayland:" >&2; cat "$log" >&2; exit 1; }

export WAYLAND_DISPLAY="$socket" DISPLAY="$display" XDG_SESSION_TYPE=wayland
# Xwayland itself starts with the first X client; wait until it answers.
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "Xwayland did not answer on $display:" >&2; cat "$log" >&2; exit 1; }
"$@"
