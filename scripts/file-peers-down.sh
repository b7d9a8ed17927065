#!/usr/bin/env bash
# Stops the peers of scripts/file-peers-up.sh and removes their folder.
set -uo pipefail
root=${KORVEL_FILE_PEERS_DIR:-${TMPDIR:-/tmp}/korvel-file-peers}
for pidfile in "$root"/run/*.pid; do
  [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
done
sleep 0.3
rm -rf "$root"
