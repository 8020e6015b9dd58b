#!/usr/bin/env bash
# The long kill loop of the self-updater: kills an update of the installed app N times (30 unless
# N is set) at moments spread over its download, unpacking and switch, and starts the installed
# app after each to see that it runs (old or new version) and has cleared what the kill left.
# CTest runs a short one (self_update). Build first: pelko-hub, pelko-hub-next,
# pelko-hub-webhost, update_driver and pelko-services.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/with-display.sh python3 tests/update/self_update_test.py --build build --only-kills --kills "${N:-30}" "$@"
