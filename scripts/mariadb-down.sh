#!/usr/bin/env bash
# Stops the MariaDB of scripts/mariadb-up.sh and removes its folder.
port=${KORVEL_MY_PORT:-53306}
exec "$(dirname "$0")/stop-server.sh" "${KORVEL_MY_DIR:-${TMPDIR:-/tmp}/korvel-mariadb-$port}" 100
