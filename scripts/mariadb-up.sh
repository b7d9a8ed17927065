#!/usr/bin/env bash
# Starts a throw-away MariaDB on 127.0.0.1 for the tests: its own data
# folder, port ${KORVEL_MY_PORT:-53306}, database "korvel" (utf8mb4) and user
# "korvel" with password ${KORVEL_MY_PASSWORD:-korvel-test}, allowed to LOAD
# DATA LOCAL for the benchmarks. A server this script already started on
# that port is reused. Stop it with scripts/mariadb-down.sh.
set -euo pipefail

port=${KORVEL_MY_PORT:-53306}
password=${KORVEL_MY_PASSWORD:-korvel-test}
root=${KORVEL_MY_DIR:-${TMPDIR:-/tmp}/korvel-mariadb-$port}
socket=$root/server.sock

# --no-defaults everywhere: the machine's option files must not apply.
client=(mariadb --no-defaults --socket="$socket" -uroot)
if [ -S "$socket" ] && "${client[@]}" -e 'SELECT 1' >/dev/null 2>&1; then
  echo "MariaDB already running on port $port ($root)"
  exit 0
fi

user=$(id -un)
rm -rf "$root"
mkdir -p "$root"
if [ "$(id -u)" -eq 0 ]; then
  user=mysql
  chown mysql: "$root"
fi

mariadb-install-db --no-defaults --user="$user" --datadir="$root/data" \
  --auth-root-authentication-method=socket --skip-test-db >"$root/install.log" 2>&1
/usr/sbin/mariadbd --no-defaults --user="$user" --datadir="$root/data" --port="$port" \
  --bind-address=127.0.0.1 --socket="$socket" --pid-file="$root/server.pid" \
  --log-error="$root/server.err" --local-infile=1 --innodb-flush-log-at-trx-commit=0 \
  --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci >/dev/null 2>&1 &

for _ in $(seq 1 300); do
  "${client[@]}" -e 'SELECT 1' >/dev/null 2>&1 && break
  sleep 0.1
done

# Doubled single quotes keep any password a valid SQL literal.
quoted=${password//\'/\'\'}
"${client[@]}" <<SQL
CREATE DATABASE korvel CHARACTER SET utf8mb4;
CREATE USER korvel@'%' IDENTIFIED BY '$quoted';
GRANT ALL ON *.* TO korvel@'%';
SQL
echo "MariaDB up on 127.0.0.1:$port ($root)"
