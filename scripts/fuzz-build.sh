#!/usr/bin/env bash
# Configures and builds the fuzz targets into build-fuzz/: the app's code and JUCE with clang,
# instrumented for libFuzzer, under AddressSanitizer and UBSan. The normal build/ is untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd .. && pwd)}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # With debug information ccache keys each object by its build folder too, so no other clone
  # (CI's fresh one) would ever reuse it; the recorded folder only matters to a debugger.
  export CCACHE_NOHASHDIR=1
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKO_FUZZ=ON \
    -DPELKO_BUILD_SERVICES=OFF -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" "$@"
