#!/usr/bin/env bash
# Stops the peers of scripts/web-peers-up.sh and removes their folder.
set -uo pipefail
root=${KORVEL_WEB_DIR:-${TMPDIR:-/tmp}/korvel-web}
for pidfile in "$root"/run/*.pid; do
  [ -f "$pidfile" ] || continue
  kill "$(cat "$pidfile")" 2>/dev/null || true
done
rm -rf "$root"
