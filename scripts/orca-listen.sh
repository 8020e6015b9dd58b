#!/usr/bin/env bash
# What Orca would say: runs the app (build/bin) and the Orca screen reader on a private display,
# presses the keys given (xdotool names; default: Tab Tab), and prints Orca's speech output.
# Needs the orca package (not installed by install-deps.sh: a developer's check, not a test).
# Usage: scripts/orca-listen.sh [key ...]
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- Tab Tab
command -v orca >/dev/null || { echo "orca is not installed (apt-get install orca)" >&2; exit 2; }
log=$(mktemp /tmp/pelko-orca-XXXXXX.log)
scripts/with-display.sh bash -c '
    log=$1; shift
    build/bin/pelko-hub >/dev/null 2>&1 & app=$!
    orca --debug-file="$log" -d braille >/dev/null 2>&1 & reader=$!
    trap "kill $reader $app 2>/dev/null" EXIT
    for _ in $(seq 50); do
        window=$(xdotool search --onlyvisible --name "^Pelko Hub\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.2
    done
    sleep 4
    xdotool windowfocus --sync "$window"
    for key in "$@"; do sleep 1.5; xdotool key "$key"; done
    sleep 3
' orca-listen "$log" "$@" 2>/dev/null | grep -v SpiRegistry || true
grep -o "SPEECH OUTPUT: .*" "$log" | sed "s/{'established'.*//"
rm -f "$log"
