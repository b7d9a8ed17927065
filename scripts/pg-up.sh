#!/usr/bin/env bash
# Starts a throw-away PostgreSQL 15 on 127.0.0.1 for the tests: its own data
# folder, port ${KORVEL_PG_PORT:-55432}, role and database "korvel" with
# password ${KORVEL_PG_PASSWORD:-korvel-test}. A server this script already
# started on that port is reused. Stop it with scripts/pg-down.sh.
set -euo pipefail

port=${KORVEL_PG_PORT:-55432}
password=${KORVEL_PG_PASSWORD:-korvel-test}
root=${KORVEL_PG_DIR:-${TMPDIR:-/tmp}/korvel-pg-$port}
bin=${KORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}
data=$root/data

# The server refuses to run as root: run it as the postgres account then.
as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

if [ -f "$data/postmaster.pid" ] && as_server_user "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
  echo "PostgreSQL already running on port $port ($root)"
  exit 0
fi

rm -rf "$root"
mkdir -p "$root"
if [ "$(id -u)" -eq 0 ]; then chown postgres: "$root"; fi

as_server_user "$bin/initdb" -D "$data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  -E UTF8 --locale=C.UTF-8 >"$root/initdb.log"
as_server_user "$bin/pg_ctl" -D "$data" -l "$root/server.log" -w \
  -o "-p $port -k $root -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
  start >/dev/null

# Doubled single quotes keep any password a valid SQL literal.
quoted=${password//\'/\'\'}
as_server_user "$bin/psql" -q -X -v ON_ERROR_STOP=1 -h "$root" -p "$port" -U postgres -d postgres <<SQL
CREATE ROLE korvel LOGIN PASSWORD '$quoted';
CREATE DATABASE korvel OWNER korvel;
SQL
echo "PostgreSQL up on 127.0.0.1:$port ($root)"
