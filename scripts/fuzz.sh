#!/usr/bin/env bash
# Builds every fuzz target (fuzz/CMakeLists.txt: libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, with clang) and runs each for a fixed number
# of seconds.
#   bash scripts/fuzz.sh [seconds per target, default 20]
# Fails when a target does not build or finds a fault; what it found is left
# in build-fuzz/ (crash-*, leak-*, timeout-*) for replay:
#   build-fuzz/<target> build-fuzz/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
out=build-fuzz
cxx="${CXX_FUZZ:-clang++-14}"

mkdir -p "$out"
if ! cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >"$out/configure.log" 2>&1; then
    cat "$out/configure.log" >&2
    echo "fuzz targets failed: configure"
    exit 1
fi
if ! cmake --build "$out" -j"$(nproc)"; then
    echo "fuzz targets failed: build"
    exit 1
fi

targets=()
for src in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
done

failed=()
for name in "${targets[@]}"; do
    corpus="$out/corpus/$name"
    mkdir -p "$corpus"
    echo "== fuzz $name: ${seconds}s"
    if ! (cd "$out" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "./$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "corpus/$name" 2>"$name.log"); then
        tail -n 40 "$out/$name.log"
        failed+=("$name")
        continue
    fi
    grep -E '^stat::number_of_executed_units|^Done ' "$out/$name.log" | sed "s/^/   $name: /" || true
done

if ((${#failed[@]} > 0)); then
    echo "fuzz targets failed: ${failed[*]}"
    exit 1
fi
echo "fuzz targets passed: ${#targets[@]}"
