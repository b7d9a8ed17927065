#!/usr/bin/env bash
# Stops the test PostgreSQL of scripts/pg-up.sh and removes its folder.
set -uo pipefail

port=${KORVEL_PG_PORT:-55432}
root=${KORVEL_PG_DIR:-${TMPDIR:-/tmp}/korvel-pg-$port}
bin=${KORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

if [ -f "$root/data/postmaster.pid" ]; then
  as_server_user "$bin/pg_ctl" -D "$root/data" -m fast -w stop >/dev/null || true
fi
rm -rf "$root"
