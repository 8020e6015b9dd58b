#!/bin/sh
# Runs a command with a temporary HOME and XDG folders, inside a private D-Bus session with a
# real Secret Service (gnome-keyring, login keyring created unlocked with an empty password).
# With --none first, the D-Bus address points nowhere instead: no Secret Service at all.
# Nothing of the real user's (keyrings, data, plug-ins) is read or written.
set -eu

mode=keyring
if [ "${1:-}" = "--none" ]; then
    mode=none
    shift
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/pelko-account-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/run"
chmod 700 "$root/run"

export HOME="$root/home"
export XDG_DATA_HOME="$root/data"
export XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state"
export XDG_RUNTIME_DIR="$root/run"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

if [ "$mode" = none ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/run/no-bus-here"
    status=0
    "$@" || status=$?
    exit $status
fi

# Inside the private bus: --login reads the password (one empty line: an empty password),
# creates the login keyring with it unlocked; --start then brings up the secrets component.
# (A bare "printf ''" gives no password at all, and the daemon then asks a prompter.)
# GLib criticals (libsecret misuse, for one) end the test run instead of scrolling past.
dbus-run-session -- sh -c '
    set -eu
    echo "" | gnome-keyring-daemon --daemonize --login >/dev/null 2>&1
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    export GNOME_KEYRING_CONTROL
    status=0
    G_DEBUG=fatal-criticals "$@" || status=$?
    exit $status
' with-keyring "$@"
