#!/usr/bin/env bash
# Configures and builds into a folder of the project. Configure output is
# kept short, but shown in full when configuring fails.
#   scripts/build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
shift || true
mkdir -p "$BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$BUILD_DIR/configure.log" 2>&1; then
    cat "$BUILD_DIR/configure.log" >&2
    echo "build.sh: configuring $BUILD_DIR failed (log: $BUILD_DIR/configure.log)" >&2
    exit 1
fi
cmake --build "$BUILD_DIR" -j"$(nproc)"
