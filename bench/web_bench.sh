#!/usr/bin/env bash
# HTTP request jobs against curl on the loopback HTTP peer
# (scripts/web-peers-up.sh, port 18001):
#   - 1,000 sequential small requests: one package whose loop runs one
#     httprequest job 1,000 times, against one curl process fetching the
#     same URL 1,000 times (one connection, reused; then a new connection
#     for each, as each job opens its own) and 1,000 curl processes;
#   - a 1 GiB download to a file, against curl -o.
# Prints wall time and peak memory of each run.
#
#   bench/web_bench.sh [path/to/korvel]      (default: build-bench/korvel)
set -euo pipefail

[ -x /usr/bin/time ] || { echo "web_bench: needs GNU time (apt-get install time)" >&2; exit 1; }
(exec 3<>/dev/tcp/127.0.0.1/18001) 2>/dev/null || { echo "web_bench: start scripts/web-peers-up.sh first" >&2; exit 1; }

korvel=$(realpath "${1:-build-bench/korvel}")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-web-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
small=http://127.0.0.1:18001/status/200
large=http://127.0.0.1:18001/bytes/$((1 << 30))

measure() {
  local label=$1
  shift
  /usr/bin/time -o time.out -f "%e %M" "$@" > /dev/null
  read -r seconds kilobytes < time.out
  printf '%-40s %8s s %9s MiB\n' "$label" "$seconds" "$((kilobytes / 1024))"
}

cat > small.toml <<TOML
exec_workflow = "loop"

[[connections]]
id = "web"
type = "http"
url = "$small"

[[jobs]]
id = "loop"
type = "bucle"
init = 1
end = 1000
exec_workflow = "get"

[[jobs]]
id = "get"
type = "httprequest"
connection_id = "web"
request_type = "GET"
expected_status_code = 200
TOML

cat > large.toml <<TOML
exec_workflow = "get"

[[connections]]
id = "web"
type = "http"
url = "$large"

[[jobs]]
id = "get"
type = "httprequest"
connection_id = "web"
request_type = "GET"
save_output = true
output_path = "korvel.bin"
TOML

for _ in $(seq 1000); do echo "url = \"$small\""; echo "output = /dev/null"; done > curl.conf

measure "korvel: 1000 requests (loop of jobs)" "$korvel" -f small.toml
measure "curl: 1000 requests, one process" curl -sf -K curl.conf
measure "curl: 1000 requests, new connections" curl -sf -H "Connection: close" -K curl.conf
measure "curl: 1000 processes" bash -c "for i in \$(seq 1000); do curl -sf -o /dev/null $small; done"
measure "korvel: 1 GiB to a file" "$korvel" -f large.toml
measure "curl: 1 GiB to a file" curl -sf -o curl.bin "$large"
cmp korvel.bin curl.bin && echo "downloads identical ($(stat -c %s korvel.bin) bytes)"
