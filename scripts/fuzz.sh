#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*.cpp) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a fixed number of seconds.
#   bash scripts/fuzz.sh [seconds per target, default 20]
# The first line of each target names the sources it needs besides itself
# ("// clang++-14 ... fuzz/x.cpp modem/y.cpp ..."); the flags are set here.
# Fails when a target does not build or finds a fault; what it found is left
# in build-fuzz/ (crash-*, leak-*, timeout-*) for replay:
#   build-fuzz/<target> build-fuzz/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
out=build-fuzz
mkdir -p "$out"
cxx="${CXX_FUZZ:-clang++-14}"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)

shopt -s nullglob
targets=(fuzz/*.cpp)
if ((${#targets[@]} == 0)); then
    echo "no fuzz targets"
    exit 0
fi

failed=()
for src in "${targets[@]}"; do
    name=$(basename "$src" .cpp)
    # Sources from the recipe on the first line, the target itself first.
    sources=("$src")
    for word in $(head -n 1 "$src"); do
        if [[ "$word" == *.cpp && "$word" != "$src" && -f "$word" ]]; then
            sources+=("$word")
        fi
    done
    echo "== fuzz $name: build (${sources[*]})"
    if ! "$cxx" "${flags[@]}" "${sources[@]}" -o "$out/$name"; then
        failed+=("$name (build)")
        continue
    fi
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
