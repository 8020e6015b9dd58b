#!/usr/bin/env bash
# The crown in KDE Plasma's tray, on a private Xvfb and session bus (scripts/with-display.sh):
# kwin_x11 manages the display, kded5 holds Plasma's tray registry (org.kde.StatusNotifierWatcher)
# and plasmashell draws the default panel with its system tray; then bench/kde_tray_check.py starts
# the app at login and checks that its crown is in the tray, that a left click on it shows the
# window, and that the menu's Open does. Plasma is large, so it is not in the test command and
# install-deps.sh: this installs it (as root) when it is missing.
#
#   bash bench/kde_tray_check.sh [BUILD/bin]     (screenshots in build/e2e-shots/kde-*.png)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")

if [ -z "${PELKO_KDE_SESSION:-}" ]; then
    packages=(plasma-desktop plasma-workspace kwin-x11 kded5)
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing ${missing[*]}"
        apt-get update -q >/dev/null
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    fi
    exec scripts/with-display.sh env PELKO_KDE_SESSION=1 bash "$0" "$bin"
fi

# From here on inside with-display.sh: a Plasma session of its own.
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
export QT_QPA_PLATFORM=xcb
logs=$(mktemp -d)
bus_clients() {   # the processes that hold a connection to the session bus
    local name
    for name in $(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                    org.freedesktop.DBus.ListNames | sed -n 's/.*string "\(:[^"]*\)".*/\1/p'); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '/uint32/ { print $2 }' || true
    done | sort -u
}
before_plasma=$(bus_clients)
started=()
stop_all() {
    local pid
    for pid in $(printf '%s\n' "${started[@]}" | tac); do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # What Plasma had the bus start (kactivitymanagerd, kglobalaccel5, KIO's workers …) would
    # otherwise outlive the session by half a minute, waiting on a bus and an X server that went.
    for pid in $(comm -13 <(echo "$before_plasma") <(bus_clients)); do
        [ "$pid" = $$ ] && continue
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    rm -rf "$logs"
}
trap stop_all EXIT
bus_name_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
host_registered() {
    gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
        -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
        2>/dev/null | grep -q true
}
window_manager_up() {
    wmctrl -m >/dev/null 2>&1
}
wait_until() {   # wait_until SECONDS WHAT COMMAND...
    local seconds=$1 what=$2
    shift 2
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    echo "FAIL: $what" >&2
    tail -n 30 "$logs"/*.log >&2
    exit 1
}

kwin_x11 --replace >"$logs/kwin.log" 2>&1 & started+=($!)
wait_until 30 "kwin_x11 did not start" window_manager_up
kded5 >"$logs/kded.log" 2>&1 & started+=($!)
wait_until 30 "kded5 did not take org.kde.StatusNotifierWatcher" bus_name_up org.kde.StatusNotifierWatcher
plasmashell --no-respawn >"$logs/plasmashell.log" 2>&1 & started+=($!)
wait_until 60 "plasmashell's tray did not register with kded5" host_registered
echo "== Plasma is up: kwin_x11, kded5, plasmashell"
/usr/bin/python3 bench/kde_tray_check.py --bin "$bin"
