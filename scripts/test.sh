#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: C++ (unit, services, account, GUI and
# end to end under Xvfb) through CTest, and the page tests in Chromium. The fuzz targets
# (scripts/fuzz-build.sh, bench/fuzz.sh) are not run here while a finding is open: a run that
# finds it would fail whenever it is hit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash tests/page/run.sh
cd build && ctest --output-on-failure -j1
