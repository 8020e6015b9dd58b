#!/usr/bin/env bash
# The long crash loop: kills an update of a plug-in N times (30 unless N is set) at random
# moments in its download, unpack and placing, and checks what the next start leaves. CTest
# runs a short one (library_crash_loop). Build first: install_driver and pelko-services.
set -euo pipefail
cd "$(dirname "$0")/.."
exec tests/account/with-keyring.sh python3 tests/library/crash_loop.py \
    --driver build/bin/install_driver --services build/bin/pelko-services --iterations "${N:-30}" "$@"
