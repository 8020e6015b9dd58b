#!/usr/bin/env bash
# Configures and builds everything (app, web host helper, local services, tests) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_SERVICES=ON >/dev/null
cmake --build build -j"$(nproc)"
