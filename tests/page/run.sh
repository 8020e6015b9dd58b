#!/usr/bin/env bash
# Page tests: the real page in Debian's Chromium, driven by playwright-core.
set -euo pipefail
cd "$(dirname "$0")"
if [ ! -x /usr/bin/chromium ]; then
  echo "page tests need /usr/bin/chromium (apt-get install chromium)" >&2
  exit 1
fi
if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi
# One file at a time: each starts its own browser and the machine is shared.
node --test --test-concurrency=1 ./*.test.mjs
