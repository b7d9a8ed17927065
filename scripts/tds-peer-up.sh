#!/usr/bin/env bash
# Starts the TDS test peer (tests/peers/tdspeer.py), the server the SQL Server
# driver's tests talk to, with login korvel / "k0rvel pw", on three loopback
# ports: 51433 without TLS, 51434 requiring TLS (ENCRYPT_ON) and 51435
# encrypting the login only (ENCRYPT_OFF). The TLS ports present tls/cert.pem,
# a certificate for 127.0.0.1 and localhost that is also its own trust anchor.
# Its folder is ${KORVEL_TDS_DIR:-${TMPDIR:-/tmp}/korvel-tds}: record/ holds
# what it recorded (statements, connections, decoded bulk loads). Stop it
# with scripts/tds-peer-down.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${KORVEL_TDS_DIR:-${TMPDIR:-/tmp}/korvel-tds}
label=tds-peer-up
scripts/tds-peer-down.sh
mkdir -p "$root/record" "$root/tls"
# shellcheck source=peer-support.sh
source scripts/peer-support.sh
make_certificate
python3 tests/peers/tdspeer.py --cert "$root/tls/cert.pem" --key "$root/tls/key.pem" \
  --tls-port 51434 --login-tls-port 51435 \
  51433 "$root/record" korvel "k0rvel pw" >"$root/server.log" 2>&1 &
echo $! >"$root/server.pid"
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/51433) 2>/dev/null && { echo "tds peer up ($root)"; exit 0; }
  sleep 0.1
done
echo "tds-peer-up: port 51433 did not open; see $root/server.log" >&2
exit 1
