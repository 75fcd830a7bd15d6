#!/usr/bin/env bash
# Builds the game and starts the launcher on the generated installed layout.
# "scripts/run.sh server" starts the dedicated server on its own instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ "${1:-}" = "server" ]; then
  cd build/game
  exec ./VoltrixGameServer
fi
cd build/game/FrontEnd/Bin
exec ./VoltrixMain
