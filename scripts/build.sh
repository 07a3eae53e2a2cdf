#!/usr/bin/env bash
# Configures and builds everything into $KAVROL_BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KAVROL_BUILD_DIR:-build}
# ccache, where installed, makes rebuilds in other folders and branches cheap.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" ${KAVROL_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
