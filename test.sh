#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh            the default (debug) build
#   ./test.sh asan       the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./test.sh default asan   both, one after the other
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install_deps.sh

presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(default)

jobs=$(nproc)
for preset in "${presets[@]}"; do
    echo "=== preset: $preset ==="
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
