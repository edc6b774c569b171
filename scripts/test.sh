#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the package check (which
# builds the optimised program as it ships, tests/test_package.sh), and each
# fuzz target for a short fixed time. Every step runs even when an earlier
# one failed; the closing line counts what really ran, and the exit status is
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

# The package check builds and runs on its own, beside the sanitized build
# and the suite, at a lower priority: it takes the core the build leaves idle
# while it links, and the suite, which spends most of its time waiting on line
# time and timers, is served first. The fuzz targets run beside the suite
# (after the build, so that their fixed time is not spent waiting for a
# core). Their output is shown when they end.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
background() { # name command...
    local name=$1
    shift
    "$@" >"$logs/$name.log" 2>&1
}
mkdir -p build-package
background package nice -n 10 bash tests/test_package.sh . build-package &
package_pid=$!

echo "== build, with AddressSanitizer and UndefinedBehaviorSanitizer"
built=false
# Each library as one unity source (the test program as two, see
# tests/CMakeLists.txt): Qt's headers are parsed, and the templates they
# bring compiled, once per library rather than once per file.
if bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVF_SANITIZE=ON -DVF_BUILD_TESTS=ON \
        -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0; then
    built=true
fi

background fuzz bash scripts/fuzz.sh 10 &
fuzz_pid=$!

echo "== tests under ASan+UBSan"
if $built; then
    run_suite build-asan "under ASan+UBSan" ASAN_OPTIONS=detect_leaks=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    summary+=("under ASan+UBSan: not built")
    failures+=("sanitizer build")
fi

wait "$package_pid"
package_status=$?
echo "== package check"
cat "$logs/package.log"
if ((package_status == 0)); then
    summary+=("package check passed")
else
    summary+=("package check failed")
    failures+=("package")
fi

wait "$fuzz_pid"
fuzz_status=$?
echo "== fuzz targets"
cat "$logs/fuzz.log"
if ((fuzz_status == 0)); then
    summary+=("$(grep -E '^fuzz targets passed' "$logs/fuzz.log" | tail -n 1)")
else
    summary+=("fuzz targets failed")
    failures+=("fuzz")
fi

echo
# One closing line for the whole run.
(IFS=';'; echo "${summary[*]}" | sed 's/;/; /g')
if ((${#failures[@]} > 0)); then
    echo "FAILED: ${failures[*]}"
    exit 1
fi
