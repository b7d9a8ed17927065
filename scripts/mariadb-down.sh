#!/usr/bin/env bash
# Stops the MariaDB of scripts/mariadb-up.sh and removes its folder.
set -uo pipefail

port=${KORVEL_MY_PORT:-53306}
root=${KORVEL_MY_DIR:-${TMPDIR:-/tmp}/korvel-mariadb-$port}
[ -d "$root" ] || exit 0
if [ -f "$root/server.pid" ]; then
  pid=$(cat "$root/server.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
fi
rm -rf "$root"
