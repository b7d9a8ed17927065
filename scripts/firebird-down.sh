#!/usr/bin/env bash
# Stops the Firebird of scripts/firebird-up.sh and removes its folder. The
# server ignores SIGTERM once it has served a database, so it gets only a
# few seconds before SIGKILL.
port=${KORVEL_FB_PORT:-53050}
exec "$(dirname "$0")/stop-server.sh" "${KORVEL_FB_DIR:-${TMPDIR:-/tmp}/korvel-firebird-$port}" 30
