#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: C++ (unit, services, account, GUI and
# end to end under Xvfb) through CTest, and the page tests in Chromium; then every fuzz target
# for 20 s under AddressSanitizer and UBSan (bench/fuzz.sh runs them for longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash tests/page/run.sh
(cd build && ctest --output-on-failure -j1)
bash scripts/fuzz-build.sh
bash bench/fuzz.sh 20
