#!/usr/bin/env bash
# Fails when a folder includes a folder it may not (one above it, or beside it): the floors of
# docs/ARCHITECTURE.md. Usage: check_floors.sh SOURCE_DIR
set -u
cd "${1:-.}" || exit 2
declare -A allowed=(
  [platform]="platform"
  [protocol]="protocol platform"
  [framework]="framework platform"
  [game]="game framework platform"
  [server]="server protocol framework/util platform"
  [frontend]="frontend framework/util platform"
  [netclient]="netclient game protocol framework platform"
  [client]="client netclient game protocol framework platform"
)
bad=0
for dir in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    ok=0
    for a in ${allowed[$dir]}; do
      [[ $target == "$a"/* ]] && ok=1
    done
    if [ $ok = 0 ]; then
      echo "$file includes $target, above or beside $dir/"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "(platform|protocol|framework|game|server|frontend|netclient|client|tools|tests|bench)/' "$dir")
done
[ $bad = 0 ] && echo "floors: every include points down"
exit $bad
