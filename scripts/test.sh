#!/usr/bin/env bash
# Builds the library and runs the whole test suite (GoogleTest, pytest, the
# R package built, tested and checked, all through CTest). Under CI=true
# warnings are errors and the benchmarks are built too.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
preset=release
[ "${CI:-}" = "true" ] && preset=ci
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
