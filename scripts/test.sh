#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer in
# build/asan, and runs every test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON \
  -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCH=ON >/dev/null
cmake --build build/asan --parallel "$(nproc)"
cd build/asan
ctest --output-on-failure --parallel "$(nproc)" "$@"
