#!/usr/bin/env bash
# Starts the TDS test peer (tests/peers/tdspeer.py) on 127.0.0.1:51433, the
# server the SQL Server driver's tests talk to, with login korvel / "k0rvel pw".
# Its folder is ${KORVEL_TDS_DIR:-${TMPDIR:-/tmp}/korvel-tds}: record/ holds
# what it recorded (statements, connections, decoded bulk loads). Stop it
# with scripts/tds-peer-down.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${KORVEL_TDS_DIR:-${TMPDIR:-/tmp}/korvel-tds}
scripts/tds-peer-down.sh
mkdir -p "$root/record"
python3 tests/peers/tdspeer.py 51433 "$root/record" korvel "k0rvel pw" >"$root/server.log" 2>&1 &
echo $! >"$root/server.pid"
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/51433) 2>/dev/null && { echo "tds peer up ($root)"; exit 0; }
  sleep 0.1
done
echo "tds-peer-up: port 51433 did not open; see $root/server.log" >&2
exit 1
