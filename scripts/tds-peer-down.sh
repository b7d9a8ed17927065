#!/usr/bin/env bash
# Stops the peer of scripts/tds-peer-up.sh and removes its folder.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/stop-server.sh "${KORVEL_TDS_DIR:-${TMPDIR:-/tmp}/korvel-tds}" 20
