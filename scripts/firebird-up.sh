#!/usr/bin/env bash
# Starts a throw-away Firebird 3.0 server on 127.0.0.1 for the tests: a
# private root folder with its own configuration and security database,
# port ${KORVEL_FB_PORT:-53050}, user SYSDBA with password
# ${KORVEL_FB_PASSWORD:-korvel-test}, and the UTF8 database "korvel" (an
# alias of $root/data/korvel.fdb) with forced writes off. A server this script
# already started on that port is reused. Stop it with
# scripts/firebird-down.sh.
set -euo pipefail

port=${KORVEL_FB_PORT:-53050}
password=${KORVEL_FB_PASSWORD:-korvel-test}
root=${KORVEL_FB_DIR:-${TMPDIR:-/tmp}/korvel-firebird-$port}
install=${KORVEL_FB_INSTALL:-/usr/lib/x86_64-linux-gnu/firebird/3.0}
security_sql=${KORVEL_FB_SECURITY_SQL:-/usr/share/firebird/3.0/security.sql}
database=$root/data/korvel.fdb

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if [ -f "$root/server.pid" ] && kill -0 "$(cat "$root/server.pid")" 2>/dev/null && port_open; then
  echo "Firebird already running on port $port ($root)"
  exit 0
fi

rm -rf "$root"
mkdir -p "$root/lock" "$root/data"
for entry in firebird.msg intl lib plugins plugins.conf UDF; do
  ln -sfn "$install/$entry" "$root/$entry"
done
printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s\nIpcName = KORVEL_FB_%s\n' \
  "$port" "$root/security3.fdb" "$port" >"$root/firebird.conf"
# The security database refuses remote access.
printf 'security.db = %s\n{\n  RemoteAccess = false\n}\nkorvel = %s\n' "$root/security3.fdb" \
  "$database" >"$root/databases.conf"

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u firebird -- "$@"; else "$@"; fi
}
if [ "$(id -u)" -eq 0 ]; then chown -R firebird: "$root"; fi

quoted=${password//\'/\'\'}
local_env=(env "FIREBIRD=$root" "FIREBIRD_LOCK=$root/lock")
as_server_user "${local_env[@]}" sh -c "
  echo \"create database '$root/security3.fdb';\" | isql-fb -q
  isql-fb -q -user SYSDBA -i '$security_sql' '$root/security3.fdb'
  echo \"create or alter user SYSDBA password '$quoted'; commit;\" | isql-fb -q -user SYSDBA '$root/security3.fdb'
" >"$root/setup.log" 2>&1

as_server_user "${local_env[@]}" sh -c "echo \$\$ > '$root/server.pid'; exec /usr/sbin/firebird" \
  >"$root/server.log" 2>&1 &
for _ in $(seq 1 300); do
  port_open && break
  sleep 0.1
done

echo "create database 'inet://127.0.0.1:$port/$database' user 'SYSDBA' password '$quoted' default character set UTF8;" |
  isql-fb -q
gfix -write async -user SYSDBA -password "$password" "inet://127.0.0.1:$port/$database"
echo "Firebird up on 127.0.0.1:$port (korvel = $database)"
