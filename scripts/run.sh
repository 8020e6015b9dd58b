#!/usr/bin/env bash
# Installs what is needed, builds, starts the local services and then the app against them.
# Needs a display (DISPLAY set); without one it starts its own Xvfb on :77.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

if [ -z "${DISPLAY:-}" ]; then
    Xvfb :77 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    export DISPLAY=:77
    echo "No display given: the app runs on Xvfb $DISPLAY (take a look with: import -window root shot.png)"
fi

data=${PELKO_SERVICES_DATA:-$HOME/.local/share/pelko-services}
mkdir -p "$data"
build/bin/pelko-services --port 8787 --db "$data/services.db" &
services=$!
trap 'kill $services 2>/dev/null || true' EXIT
sleep 1
exec build/bin/pelko-hub "$@"
