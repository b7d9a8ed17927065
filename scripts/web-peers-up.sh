#!/usr/bin/env bash
# Starts the loopback peers of the HTTP, SOAP and mail tests, each on its own
# port of 127.0.0.1 (18000-18099), with a self-signed certificate made now:
#   18001 HTTP, 18002 HTTPS (tests/peers/httppeer.py)
#   18010 SOAP, document/literal and rpc/literal services, 18011 the same
#         behind Basic authentication (tests/peers/soapsrv.js)
#   18025 SMTP, 18026 SMTP with STARTTLS required, 18027 SMTPS,
#   18028 SMTP with AUTH PLAIN/LOGIN/CRAM-MD5 (tests/peers/smtpsink.py)
# Their folder is ${KORVEL_WEB_DIR:-${TMPDIR:-/tmp}/korvel-web}: tls/cert.pem is
# the certificate, mail/ the received messages. Stop them with
# scripts/web-peers-down.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${KORVEL_WEB_DIR:-${TMPDIR:-/tmp}/korvel-web}
peers=$PWD/tests/peers
# Debian's interpreter: it sees the python3-aiosmtpd package.
python=$(command -pv python3)

scripts/web-peers-down.sh
mkdir -p "$root/tls" "$root/mail" "$root/run"
label=web-peers-up
# shellcheck source=peer-support.sh
source scripts/peer-support.sh
make_certificate
start http "$python" "$peers/httppeer.py" 18001
start https "$python" "$peers/httppeer.py" 18002 "$root/tls/cert.pem" "$root/tls/key.pem"
start smtp "$python" "$peers/smtpsink.py" "$root/mail" "$root/tls/cert.pem" "$root/tls/key.pem"
start soap env NODE_PATH="$peers/node_modules" node "$peers/soapsrv.js" 18010 "$peers"

for port in 18001 18002 18010 18011 18025 18026 18027 18028; do wait_port "$port"; done
echo "web peers up ($root)"
