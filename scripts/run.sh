#!/usr/bin/env bash
# Builds the game and starts the launcher on the generated installed layout.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build/game/FrontEnd/Bin
exec ./VoltrixMain
