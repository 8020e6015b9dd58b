#!/usr/bin/env bash
# Configures and builds everything (app, web host helper, local services, tests) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
# ccache, when the machine has it, makes rebuilds in other clones (CI's fresh clone, work trees) cheap.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_SERVICES=ON "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
