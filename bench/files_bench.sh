#!/usr/bin/env bash
# Copies, zips and unzips a 1 GiB file with korvel and with cp, zip and
# unzip, printing the wall time and peak memory of each run.
#
#   bench/files_bench.sh [path/to/korvel]      (default: build/korvel)
#
# Everything happens in a temporary folder that is removed afterwards. The
# file is base64 text of random bytes, which deflates to about 75% like much
# real data. All runs read it from the page cache.
set -euo pipefail

[ -x /usr/bin/time ] || { echo "files_bench: needs GNU time (apt-get install time)" >&2; exit 1; }

korvel=$(realpath "${1:-build/korvel}")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-files-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Wall time and peak resident memory of one command, by GNU time (Debian
# package "time"): a launcher that forks carries its own memory into the
# child's peak, which would hide small peaks.
measure() {
  local label=$1
  shift
  /usr/bin/time -o time.out -f "%e %M" "$@" > /dev/null
  read -r seconds kilobytes < time.out
  printf '%-34s %8s s %9s MiB\n' "$label" "$seconds" "$((kilobytes / 1024))"
}

package() {
  cat > "$1.toml"
  echo "$1.toml"
}

head -c $((768 << 20)) /dev/urandom | base64 > big.txt
echo "input: $(stat -c %s big.txt) bytes"
cat big.txt > /dev/null

copy=$(package copy <<'TOML'
exec_workflow = "copy"
[[jobs]]
id = "copy"
type = "fileoperation"
operation = "copy"
source_file_path = "big.txt"
destination_file_path = "korvel-copy.txt"
TOML
)
compress=$(package compress <<'TOML'
exec_workflow = "compress"
[[jobs]]
id = "compress"
type = "compress"
destination_file = "korvel.zip"
files = ["big.txt"]
TOML
)
decompress=$(package decompress <<'TOML'
exec_workflow = "decompress"
[[jobs]]
id = "decompress"
type = "decompress"
source_file = "korvel.zip"
destination_path = "korvel-out"
TOML
)

measure "korvel copy (streamed, fsync)" "$korvel" -f "$copy"
measure "cp" cp big.txt cp-copy.txt
measure "cp + sync of the copy" sh -c 'cp big.txt cp-sync.txt && sync cp-sync.txt'
measure "korvel compress (streamed)" "$korvel" -f "$compress"
measure "zip -r" zip -q -r zip.zip big.txt
measure "korvel decompress (streamed)" "$korvel" -f "$decompress"
measure "unzip" unzip -q -o zip.zip -d unzip-out

cmp big.txt korvel-copy.txt
cmp big.txt korvel-out/big.txt
echo "archives: korvel $(stat -c %s korvel.zip) bytes, zip $(stat -c %s zip.zip) bytes"
