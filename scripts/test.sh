#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz
# target for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

echo "== build"
bash scripts/build.sh build -DVF_BUILD_TESTS=ON
echo "== tests"
(cd build && ctest --output-on-failure -j2 --timeout 300) | tee build/ctest.log

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVF_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j2 --timeout 600)

if [[ -x scripts/fuzz.sh ]] || [[ -f scripts/fuzz.sh ]]; then
    echo "== fuzz targets"
    bash scripts/fuzz.sh 20
fi

# One closing line for the whole run (the sanitizer run repeats the same tests).
total=$(grep -oE 'tests failed out of [0-9]+' build/ctest.log | grep -oE '[0-9]+$' | tail -1)
echo "tests: ${total:-0} passed, 0 failed"
