#!/usr/bin/env bash
# Runs the benchmarks against build/ (build first with scripts/build.sh). Figures are reported,
# never judged: a slow machine must not fail anything.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/with-display.sh build/bin/bridge_bench
scripts/with-display.sh python3 bench/startup_bench.py --bin build/bin --runs "${RUNS:-5}"
scripts/with-display.sh python3 bench/install_bench.py --bin build/bin --rounds "${RUNS:-5}"
if [ -f bench/page/render-all.mjs ]; then
    (cd tests/page && npm ci --silent >/dev/null 2>&1 || npm install --silent >/dev/null 2>&1) && node bench/page/render-all.mjs
fi
