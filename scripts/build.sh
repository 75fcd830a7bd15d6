#!/usr/bin/env bash
# Installs what is missing, configures and builds the game into build/ (the installed layout is build/game/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
