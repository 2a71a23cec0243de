#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR).
#   scripts/build.sh [-DOPTION=VALUE ...] [TARGET ...]
# Arguments starting with -D go to CMake; the others name the targets to build (all when none).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake_args=()
targets=()
for arg in "$@"; do
    case "$arg" in
    -D*) cmake_args+=("$arg") ;;
    *) targets+=("$arg") ;;
    esac
done
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
    "${cmake_args[@]}" >/dev/null
ninja -C "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
