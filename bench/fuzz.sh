#!/usr/bin/env bash
# Runs the fuzz targets (tests/fuzz/, built by scripts/fuzz-build.sh into build-fuzz/) one after
# another at the lowest priority, each for SECONDS (default 60), and prints each one's count of
# executions. New inputs go to build-fuzz/corpus/<target>/ (the committed seeds in
# tests/fuzz/corpus/ are only read); an input that crashes, leaks, hangs (10 s), trips a
# sanitizer or breaks a target's rule is saved in build-fuzz/findings/<target>/ and fails the run.
#
#   bash bench/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

mkdir -p build-fuzz/logs
failed=()
total=0
for target in "${targets[@]}"; do
    program="build-fuzz/bin/$target"
    [ -x "$program" ] || { echo "$target: not built (bash scripts/fuzz-build.sh)"; failed+=("$target"); continue; }
    mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
    log="build-fuzz/logs/$target.log"
    nice -n 19 "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/$target/" \
        "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    runs="${runs:-0}"
    total=$((total + runs))
    if [ $status -ne 0 ]; then
        failed+=("$target")
        echo "$target: FAILED after $runs executions, input kept in build-fuzz/findings/$target/ (log: $log)"
        grep -m5 -E "ERROR|rule broken|runtime error" "$log" | sed 's/^/    /'
    else
        echo "$target: $runs executions in ${seconds} s, no finding"
    fi
done
echo "total: $total executions over ${#targets[@]} targets"
[ ${#failed[@]} -eq 0 ]
