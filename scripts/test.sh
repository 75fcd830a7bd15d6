#!/usr/bin/env bash
# Builds and runs every test: the normal build under a virtual display, then the unit tests and
# fuzz targets again in an address and undefined-behaviour sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

jobs=$(nproc)
xvfb=(xvfb-run -a -s "-nolisten tcp -screen 0 1280x1024x24")

"${xvfb[@]}" ctest --test-dir build -j"$jobs" --output-on-failure --timeout 300

cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVOLTRIX_SANITIZE=ON -DVOLTRIX_FUZZ=ON -DVOLTRIX_BENCH=OFF >/dev/null
cmake --build build-san
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"${xvfb[@]}" ctest --test-dir build-san -j"$jobs" --output-on-failure --timeout 600

# Everything with threads (session layer, server, network client, game thread) again under the
# thread sanitizer: the tests labelled tsan.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVOLTRIX_TSAN=ON -DVOLTRIX_BENCH=OFF >/dev/null
cmake --build build-tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp"
"${xvfb[@]}" ctest --test-dir build-tsan -L tsan -j"$jobs" --output-on-failure --timeout 600
