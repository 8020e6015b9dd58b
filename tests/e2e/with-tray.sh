#!/usr/bin/env bash
# Runs a command with a tray on the session bus (the tests' own StatusNotifierWatcher), as on a
# desktop whose panel shows the app's crown: closing the window then hides it, as users of a
# tray expect. Run inside scripts/with-display.sh (and tests/e2e/with-xfwm4.sh, if wanted).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
ready=$(mktemp)
/usr/bin/python3 "$here/sni_watcher.py" >"$ready" &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do
  grep -q ready "$ready" && break
  sleep 0.1
done
grep -q ready "$ready" || { echo "the tray's watcher did not start" >&2; exit 1; }
"$@"
