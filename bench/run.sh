#!/usr/bin/env bash
# Runs the benchmarks against build/ (build first with scripts/build.sh). Figures are reported,
# never judged: a slow machine must not fail anything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/with-display.sh build/bin/bridge_bench
scripts/with-display.sh python3 bench/startup_bench.py --bin build/bin --runs "${RUNS:-5}"
scripts/with-display.sh python3 bench/install_bench.py --bin build/bin --rounds "${RUNS:-5}"
# Needs Debian's python3-gi (the session goes into the Secret Service) and Node for Chromium's page.
scripts/with-display.sh tests/e2e/with-tray.sh /usr/bin/python3 bench/footprint_bench.py --bin build/bin --hidden "${HIDDEN_SECONDS:-60}"
if [ -f bench/page/render-all.mjs ]; then
    (cd tests/page && npm ci --silent >/dev/null 2>&1 || npm install --silent >/dev/null 2>&1) && node bench/page/render-all.mjs
fi
