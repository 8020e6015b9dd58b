#!/usr/bin/env bash
# Runs a command in a sway session with Xwayland and waybar, its tray module the desktop's tray
# (waybar's tray hosts org.kde.StatusNotifierWatcher). sway draws through wlroots' X11 back end
# into a window on the Xvfb of scripts/with-display.sh, so a test clicks and photographs the bar
# there with xdotool and import. The command gets WAYLAND_DISPLAY, DISPLAY (sway's Xwayland),
# XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP as sway's own session sets them, and beside them:
#   OUTER_DISPLAY        the Xvfb that sway's window fills (1920x1080 at 0,0: a pixel there is a
#                        pixel of sway's output)
#   SWAYSOCK             sway's IPC socket, for swaymsg
#   PELKO_WAYBAR_START   a command that starts waybar as the session started it
#                        (`swaymsg exec "$PELKO_WAYBAR_START"` brings a killed one back)
# Run inside scripts/with-display.sh. Usage: with-sway.sh COMMAND [ARGS...]
set -euo pipefail
session=$(mktemp -d "${TMPDIR:-/tmp}/pelko-sway-XXXXXX")
outer_display="$DISPLAY"

# waybar: only the tray, at the top right of a dark bar.
cat >"$session/waybar.json" <<'EOF'
{
    "layer": "top",
    "position": "top",
    "height": 30,
    "modules-right": ["tray"],
    "tray": { "icon-size": 22, "spacing": 6 }
}
EOF
cat >"$session/waybar.css" <<'EOF'
* { font-family: "DejaVu Sans", sans-serif; font-size: 13px; }
window#waybar { background: #2b2b2b; color: #ffffff; }
#tray { padding: 0 6px; }
EOF
# Each waybar writes its process id down, so that the session ends every one it started.
cat >"$session/start-waybar" <<EOF
#!/bin/sh
echo \$\$ >>"$session/waybar.pids"
exec waybar -c "$session/waybar.json" -s "$session/waybar.css" >>"$session/waybar.log" 2>&1
EOF
# sway hands its children the session's variables (DISPLAY once Xwayland's sockets are up); the
# first child it starts writes them down. In files, not in sway's config, which expands "$".
cat >"$session/report-session" <<EOF
#!/bin/sh
printf '%s\n' "\$WAYLAND_DISPLAY" "\$DISPLAY" "\$SWAYSOCK" >"$session/session.tmp"
mv "$session/session.tmp" "$session/session"
EOF
chmod +x "$session/start-waybar" "$session/report-session"
cat >"$session/sway.conf" <<EOF
xwayland enable
output * mode 1920x1080 position 0 0 bg #202020 solid_color
exec "$session/report-session"
exec "$session/start-waybar"
EOF

# sway refuses to start as root (it checks that it could not take root back), and CI runs as
# root: there sway runs in a user namespace that has no root. GLib's D-Bus client, which waybar's
# tray uses, still reaches the session bus from there.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(unshare --user --map-user=1000 --map-group=1000)
# No GPU: wlroots draws with pixman; its X11 back end brings its own pointer and keyboard.
env -u WAYLAND_DISPLAY WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 \
    "${as_user[@]}" sway --config "$session/sway.conf" >"$session/sway.log" 2>&1 &
compositor=$!

stop_process() {   # kill a process that is not this shell's child, and wait for its end
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  echo "process $1 did not end" >&2
}
cleanup() {
  # waybar first: sway's children outlive it, and one left to notice that sway went may still
  # be writing into the private folders while with-display.sh removes them.
  local pid
  if [ -f "$session/waybar.pids" ]; then
    while read -r pid; do
      grep -qs waybar "/proc/$pid/cmdline" && stop_process "$pid"
    done <"$session/waybar.pids"
  fi
  kill "$compositor" 2>/dev/null || true
  wait "$compositor" 2>/dev/null || true
  # sway ends its Xwayland on the way out; it is gone once its display stops answering.
  if [ -n "${display:-}" ]; then
    for _ in $(seq 100); do
      xdpyinfo -display "$display" >/dev/null 2>&1 || break
      sleep 0.05
    done
  fi
  rm -rf "$session"
}
trap cleanup EXIT

fail() {
  echo "$1" >&2
  cat "$session/sway.log" "$session/waybar.log" >&2 2>/dev/null || true
  exit 1
}
for _ in $(seq 200); do
  [ -s "$session/session" ] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.05
done
[ -s "$session/session" ] || fail "sway did not start:"
{ read -r socket; read -r display; read -r swaysock; } <"$session/session"
[ -n "$socket" ] && [ -n "$display" ] && [ -n "$swaysock" ] || fail "sway gave no Wayland, X or IPC socket:"

export OUTER_DISPLAY="$outer_display" WAYLAND_DISPLAY="$socket" DISPLAY="$display"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway SWAYSOCK="$swaysock"
export PELKO_WAYBAR_START="$session/start-waybar"

# sway starts Xwayland with its first X client: wait until it answers.
for _ in $(seq 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xwayland did not answer on $display:"
watcher_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 200); do
  watcher_up && break
  sleep 0.1
done
watcher_up || fail "waybar's tray did not take org.kde.StatusNotifierWatcher:"
"$@"
