#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: C++ (unit, services, account, GUI and
# end to end under Xvfb) through CTest, and the page tests in Chromium; then builds the fuzz
# targets under ASan and UBSan (build-fuzz/) and runs each for 20 s over its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash tests/page/run.sh
(cd build && ctest --output-on-failure -j1)
bash scripts/fuzz-build.sh
bash bench/fuzz.sh 20
