#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite, the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz
# target for a short fixed time. Every step runs even when an earlier one
# failed; the closing line counts what really ran, and the exit status is
# non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1
export QT_QPA_PLATFORM=offscreen

failures=()
summary=()

# Runs the suite in build folder $1 (extra environment in the rest) and adds
# its counts, read from ctest's own closing line, to the summary.
run_suite() {
    local dir=$1 label=$2
    shift 2
    local log="$dir/ctest.log"
    # Four at a time on two cores: the tests mostly wait on line time and
    # timers (a whole run uses about a quarter of one core), so more of them
    # side by side shorten the run without crowding each other.
    (cd "$dir" && env "$@" ctest --output-on-failure -j4 --timeout 600) 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    local line total failed
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [[ -z "$line" ]]; then
        summary+=("$label: did not run")
        failures+=("$label")
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")
    total=$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")
    summary+=("$label: $((total - failed)) passed, $failed failed")
    if ((status != 0 || failed != 0)); then
        failures+=("$label")
    fi
}

echo "== build"
if bash scripts/build.sh build -DVF_BUILD_TESTS=ON; then
    echo "== tests"
    run_suite build "tests"
else
    summary+=("tests: not built")
    failures+=("build")
fi

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
if bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVF_SANITIZE=ON; then
    run_suite build-asan "under ASan+UBSan" ASAN_OPTIONS=detect_leaks=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    summary+=("under ASan+UBSan: not built")
    failures+=("sanitizer build")
fi

echo "== fuzz targets"
fuzz_log=$(mktemp)
bash scripts/fuzz.sh 20 2>&1 | tee "$fuzz_log"
if ((PIPESTATUS[0] == 0)); then
    summary+=("$(grep -E '^fuzz targets passed' "$fuzz_log" | tail -n 1)")
else
    summary+=("fuzz targets failed")
    failures+=("fuzz")
fi
rm -f "$fuzz_log"

echo
# One closing line for the whole run.
(IFS=';'; echo "${summary[*]}" | sed 's/;/; /g')
if ((${#failures[@]} > 0)); then
    echo "FAILED: ${failures[*]}"
    exit 1
fi
