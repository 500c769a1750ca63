#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer in
# build/asan, makes the Debian package in build/pkg (scripts/package.sh) and runs every test suite
# through CTest, the package's own among them (label "package"); then builds the libFuzzer targets
# with clang in build/fuzz and runs each for a bounded time (CTest label "fuzz"). Arguments go to
# both CTest runs, for example -L fuzz for the fuzzers alone or -LE fuzz for the suites alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON \
  -DOSTREL_BUILD_TESTS=ON -DOSTREL_BUILD_BENCH=ON >/dev/null
cmake --build build/asan --parallel "$(nproc)"
scripts/package.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DOSTREL_FUZZ=ON >/dev/null
cmake --build build/fuzz --parallel "$(nproc)"
ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)" "$@"
ctest --test-dir build/fuzz --output-on-failure --parallel "$(nproc)" "$@"
