#!/usr/bin/env bash
# Builds the game and starts it on its default generated level.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
echo "Built everything into build/game/. No program can be started yet."
