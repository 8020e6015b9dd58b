#!/usr/bin/env bash
# Runs a command as the app would be run on a desktop, but private: its own Xvfb, its own D-Bus
# session with an unlocked Secret Service (gnome-keyring), and a temporary HOME and XDG folders.
# GUI tests, end-to-end tests and benchmarks never touch the developer's display or files.
set -euo pipefail

root=$(mktemp -d "${TMPDIR:-/tmp}/pelko-desktop-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# One empty line is an empty password: --login creates the login keyring unlocked, so nothing
# ever asks for a password prompt. Not exec'd: the trap above removes the folders afterwards.
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- sh -c '
    echo "" | gnome-keyring-daemon --daemonize --login >/dev/null 2>&1
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
    export GNOME_KEYRING_CONTROL
    exec "$@"
' with-display "$@"
