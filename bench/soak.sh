#!/usr/bin/env bash
# The soak: 200 flash runs (Start Over between them) in one process, in the
# real window against the simulated modem. Prints peak memory (VmHWM) and open
# descriptors after the first run and after the last; fails if descriptors
# grew or a run went wrong.
#   bash bench/soak.sh [runs, default 200] [build directory, default build-bench]
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-200}"
build="${2:-build-bench}"
if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target test_soak -j2 >/dev/null

export QT_QPA_PLATFORM=offscreen
start=$(date +%s)
SOAK_RUNS="$runs" "$build/tests/test_soak" --gtest_brief=1 | tee "$build/soak.log" | grep -E '^soak |FAILED|PASSED' 
echo "soak: $runs runs in $(( $(date +%s) - start )) s"
