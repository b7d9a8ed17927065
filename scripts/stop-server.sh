#!/usr/bin/env bash
# Stops the test server whose pid is in ROOT/server.pid (SIGTERM, then
# SIGKILL after TENTHS tenths of a second) and removes ROOT.
#   scripts/stop-server.sh ROOT TENTHS
set -uo pipefail

root=$1
tenths=$2
[ -d "$root" ] || exit 0
if [ -f "$root/server.pid" ]; then
  pid=$(cat "$root/server.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 "$tenths"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$root"
