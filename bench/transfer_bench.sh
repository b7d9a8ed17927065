#!/usr/bin/env bash
# FTP and S3 transfers with korvel beside curl: one large file up and down,
# then a directory of many small files up and down, against the peers of
# scripts/file-peers-up.sh (pyftpdlib FTP, s3rver), which must be running.
# Prints the wall time and peak memory of each run.
#
#   bench/transfer_bench.sh [path/to/korvel]     (default: build-release/korvel)
#
# Sizes: BENCH_BIG_MB (default 1024) MiB for the large file; BENCH_FILES
# (default 10000) files of BENCH_FILE_BYTES (default 1024) bytes.
set -euo pipefail

[ -x /usr/bin/time ] || { echo "transfer_bench: needs GNU time (apt-get install time)" >&2; exit 1; }

korvel=$(realpath "${1:-build-release/korvel}")
big_mb=${BENCH_BIG_MB:-1024}
files=${BENCH_FILES:-10000}
file_bytes=${BENCH_FILE_BYTES:-1024}
peers=${KORVEL_FILE_PEERS_DIR:-${TMPDIR:-/tmp}/korvel-file-peers}
ftp_url=ftp://127.0.0.1:18121
s3_url=http://127.0.0.1:18100/korvel
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-transfer-bench.XXXXXX")
trap 'rm -rf "$work" "$peers/ftp/bench" "$peers/ftp/big-"*' EXIT
cd "$work"

measure() {
  local label=$1
  shift
  /usr/bin/time -o time.out -f "%e %M" "$@" > run.out 2>&1 || { cat run.out >&2; exit 1; }
  read -r seconds kilobytes < time.out
  printf '%-40s %8s s %9s MiB\n' "$label" "$seconds" "$((kilobytes / 1024))"
}

# A package of one job on the peer's connection; prints its file name.
package() {  # name connection-kind job-fields
  local name=$1 kind=$2 fields=$3
  {
    echo "exec_workflow = \"job\""
    echo "[[connections]]"
    echo "id = \"peer\""
    if [ "$kind" = ftp ]; then
      printf 'type = "ftp"\nhost = "127.0.0.1"\nport = 18121\nusername = "korvel"\npassword = "korvel-pw"\n'
    else
      printf 'type = "aws"\nendpoint = "http://127.0.0.1:18100"\naccess_key_id = "S3RVER"\nsecret_access_key = "S3RVER"\n'
    fi
    printf '[[jobs]]\nid = "job"\nconnection_id = "peer"\n%s\n' "$fields"
  } > "$name.toml"
  echo "$work/$name.toml"
}

head -c $((big_mb << 20)) /dev/urandom > big.bin
mkdir -p small/bench
for i in $(seq 1 "$files"); do head -c "$file_bytes" /dev/urandom > "small/bench/f$i.bin"; done
cat big.bin > /dev/null
echo "large file: $((big_mb)) MiB; directory: $files files of $file_bytes bytes"

# curl gets one config file per directory transfer, so that one process
# (and one connection) moves every file, as korvel does.
for f in small/bench/*; do
  name=${f##*/}
  printf 'upload-file = "%s"\nurl = "%s/bench-curl/%s"\n' "$f" "$ftp_url" "$name" >> ftp-up.cfg
  printf 'url = "%s/bench-curl/%s"\noutput = "ftp-curl/%s"\n' "$ftp_url" "$name" "$name" >> ftp-down.cfg
  printf 'upload-file = "%s"\nurl = "%s/bench-curl/%s"\n' "$f" "$s3_url" "$name" >> s3-up.cfg
  printf 'url = "%s/bench-curl/%s"\noutput = "s3-curl/%s"\n' "$s3_url" "$name" "$name" >> s3-down.cfg
done
s3curl=(curl -sS --fail --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER
        -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")

echo "== FTP (pyftpdlib)"
measure "korvel uploadfile" "$korvel" -f "$(package fu ftp 'type = "ftpoperation"
operation = "uploadfile"
local_file_path = "big.bin"
remote_file_path = "big-korvel.bin"')"
measure "curl -T" curl -sS --user korvel:korvel-pw -T big.bin "$ftp_url/big-curl.bin"
measure "korvel downloadfile (chunk 1 MiB)" "$korvel" -f "$(package fd ftp 'type = "ftpoperation"
operation = "downloadfile"
local_file_path = "big-back.bin"
remote_file_path = "big-korvel.bin"
chunk_size_kb = 1024')"
measure "curl -o" curl -sS --user korvel:korvel-pw -o big-curl-back.bin "$ftp_url/big-curl.bin"
measure "korvel uploaddir ($files files)" "$korvel" -f "$(package fud ftp 'type = "ftpoperation"
operation = "uploaddir"
local_directory = "small/bench"')"
measure "curl -K, --ftp-create-dirs" curl -sS --user korvel:korvel-pw --ftp-create-dirs -K ftp-up.cfg
measure "korvel downloaddir ($files files)" "$korvel" -f "$(package fdd ftp 'type = "ftpoperation"
operation = "downloaddir"
remote_directory = "bench"
local_directory = "ftp-korvel"')"
measure "curl -K, --create-dirs" curl -sS --user korvel:korvel-pw --create-dirs -K ftp-down.cfg

echo "== S3 (s3rver)"
rm -f big-back.bin
measure "korvel uploadfile (16 MiB parts)" "$korvel" -f "$(package su s3 'type = "s3operation"
bucket = "korvel"
operation = "uploadfile"
local_file_path = "big.bin"
remote_file_path = "big-korvel.bin"')"
measure "curl --aws-sigv4 -T" "${s3curl[@]}" -T big.bin "$s3_url/big-curl.bin"
measure "korvel downloadfile" "$korvel" -f "$(package sd s3 'type = "s3operation"
bucket = "korvel"
operation = "downloadfile"
local_file_path = "big-back.bin"
remote_file_path = "big-korvel.bin"')"
measure "curl --aws-sigv4 -o" "${s3curl[@]}" -o big-curl-back.bin "$s3_url/big-curl.bin"
measure "korvel uploaddir ($files files)" "$korvel" -f "$(package sud s3 'type = "s3operation"
bucket = "korvel"
operation = "uploaddir"
local_directory = "small/bench"')"
measure "curl --aws-sigv4 -K" "${s3curl[@]}" -K s3-up.cfg
measure "korvel downloaddir ($files files)" "$korvel" -f "$(package sdd s3 'type = "s3operation"
bucket = "korvel"
operation = "downloaddir"
remote_directory = "bench"
local_directory = "s3-korvel"')"
measure "curl --aws-sigv4 -K, --create-dirs" "${s3curl[@]}" --create-dirs -K s3-down.cfg
"$korvel" -f "$(package sdel s3 'type = "s3operation"
bucket = "korvel"
operation = "deletedir"
remote_directory = "bench"')" > /dev/null
