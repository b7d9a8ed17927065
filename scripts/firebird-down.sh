#!/usr/bin/env bash
# Stops the Firebird of scripts/firebird-up.sh and removes its folder. The
# server ignores SIGTERM once it has served a database: it gets a few
# seconds, then SIGKILL.
set -uo pipefail

port=${KORVEL_FB_PORT:-53050}
root=${KORVEL_FB_DIR:-${TMPDIR:-/tmp}/korvel-firebird-$port}
[ -d "$root" ] || exit 0
if [ -f "$root/server.pid" ]; then
  pid=$(cat "$root/server.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$root"
