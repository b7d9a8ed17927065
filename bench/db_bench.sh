#!/usr/bin/env bash
# Times korvel's database loads and reads on 1,000,000 rows beside psql and
# sqlite3 on the same data and the same server.
#
#   bench/db_bench.sh [path/to/korvel]     (default: build-release/korvel)
#
# Environment:
#   RUNS=3           timed runs per tool and case (the median is reported)
#   DATA=bench/data  folder of the generated rows.csv (made with gen.py when
#                    missing; git-ignored)
#   GEN=...          the data generator (default: shared/bench/gen.py beside
#                    the repository, then /work/shared/bench/gen.py)
#   ROWS=1000000     rows of the generated data
#   SQLITE_ROWS=20000  rows of korvel's batched SQLite loads (a tenth of it
#                    for one row per statement): each statement commits on its
#                    own, so they are bound by the disk's flush time and a
#                    million rows would take hours; their figure is rows/s
#   KORVEL_PG_PORT   the PostgreSQL of scripts/pg-up.sh (default 55432); the
#                    script starts it when it is not running and stops it
#                    again at the end in that case
#
# Cases: CSV -> PostgreSQL with bulk_copy and with batch_insert (25 rows)
# beside `psql \copy ... FROM`; PostgreSQL -> CSV beside `psql \copy (SELECT
# ...) TO`; CSV -> SQLite (one row per statement, and 25) beside `sqlite3
# .import`. Every load is checked for its row count before it is timed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
korvel=$(realpath "${1:-$repo/build-release/korvel}")
runs=${RUNS:-3}
data=${DATA:-$here/data}
rows=${ROWS:-1000000}
sqlite_rows=${SQLITE_ROWS:-20000}
port=${KORVEL_PG_PORT:-55432}
export PGPASSWORD=${KORVEL_PG_PASSWORD:-korvel-test}
psql_cmd=(psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U korvel -d korvel)

die() {
  echo "db_bench: $*" >&2
  exit 1
}
[ -x "$korvel" ] || die "no korvel binary at $korvel (build build-release first)"
[ -x /usr/bin/time ] || die "needs GNU time (apt-get install time)"
command -v sqlite3 >/dev/null || die "needs sqlite3"

gen=""
for candidate in "${GEN:-}" "$repo/../shared/bench/gen.py" /work/shared/bench/gen.py; do
  if [ -n "$candidate" ] && [ -f "$candidate" ]; then gen=$candidate; break; fi
done
mkdir -p "$data"
if [ ! -f "$data/rows.csv" ]; then
  [ -n "$gen" ] || die "gen.py not found; set GEN"
  /usr/bin/python3 "$gen" "$rows" "$data/rows.csv"
fi

started_pg=false
if ! "${psql_cmd[@]}" -c 'SELECT 1' >/dev/null 2>&1; then
  KORVEL_PG_PORT=$port "$repo/scripts/pg-up.sh" >/dev/null
  started_pg=true
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-db-bench.XXXXXX")
cleanup() {
  rm -rf "$work"
  if $started_pg; then KORVEL_PG_PORT=$port "$repo/scripts/pg-down.sh"; fi
}
trap cleanup EXIT
cp "$data/rows.csv" "$work/rows.csv"
cd "$work"
single_rows=$((sqlite_rows / 10))
head -n $((sqlite_rows + 1)) rows.csv >rows_sqlite.csv
head -n $((single_rows + 1)) rows.csv >rows_single.csv

pg_table="id INT8, name TEXT, email TEXT, amount NUMERIC, qty INT4, price FLOAT8,
  active BOOL, created TIMESTAMP, category TEXT, note TEXT"
lite_table="id INTEGER, name TEXT, email TEXT, amount REAL, qty INTEGER, price REAL,
  active TEXT, created TEXT, category TEXT, note TEXT"
columns=(id name email amount qty price active created category note)

mapping() {
  local i
  echo "mapping = ["
  for i in "${!columns[@]}"; do
    echo "  { column_source = \"$i\", column_destination = \"${columns[$i]}\" },"
  done
  echo "]"
}

# A package that loads `input` into `table` of connection `kind`, with the
# extra destination settings and the SQLite journal mode given.
load_package() {
  local file=$1 kind=$2 table=$3 settings=$4 input=${5:-rows.csv} journal=${6:-}
  {
    echo 'exec_workflow = "load"'
    echo '[[connections]]'
    echo 'id = "csv"'
    echo 'type = "csv"'
    echo "path = \"$input\""
    echo '[[connections]]'
    echo 'id = "db"'
    if [ "$kind" = pgsql ]; then
      echo 'type = "pgsql"'
      echo 'host = "127.0.0.1"'
      echo "port = $port"
      echo 'username = "korvel"'
      echo "password = \"$PGPASSWORD\""
      echo 'database = "korvel"'
    else
      echo 'type = "sqlite3"'
      echo 'database = "bench.db"'
      [ -z "$journal" ] || echo "journal_mode = \"$journal\""
    fi
    echo '[[jobs]]'
    echo 'id = "load"'
    echo 'type = "dataflow"'
    echo 'omit_rows = 1'
    echo 'source_config = { connection_id = "csv" }'
    echo "destination_config = { connection_id = \"db\", table = \"$table\"$settings }"
    mapping
  } >"$file"
}

cat >export.toml <<TOML
exec_workflow = "export"
[[connections]]
id = "db"
type = "pgsql"
host = "127.0.0.1"
port = $port
username = "korvel"
password = "$PGPASSWORD"
database = "korvel"
[[connections]]
id = "out"
type = "csv"
path = "korvel_export.csv"
[[jobs]]
id = "export"
type = "dataflow"
source_config = { connection_id = "db", query = "SELECT * FROM bench_source" }
destination_config = { connection_id = "out", columns_name_in_first_row = true, eol = "LF" }
mapping = [{ column_source = "*", column_destination = "*" }]
TOML
load_package bulk.toml pgsql bench_load ", bulk_copy = true"
load_package batch.toml pgsql bench_load ", batch_insert = true, rows_per_batch = 25"
load_package lite_single.toml sqlite3 bench_load "" rows_single.csv
load_package lite_batch.toml sqlite3 bench_load ", batch_insert = true, rows_per_batch = 25" \
  rows_sqlite.csv
load_package lite_wal.toml sqlite3 bench_load ", batch_insert = true, rows_per_batch = 25" \
  rows_sqlite.csv wal

reset_pg() { "${psql_cmd[@]}" -c "DROP TABLE IF EXISTS bench_load; CREATE TABLE bench_load ($pg_table)"; }
reset_lite() { rm -f bench.db; sqlite3 bench.db "CREATE TABLE bench_load ($lite_table)"; }
pg_count() { "${psql_cmd[@]}" -tA -c "SELECT count(*) FROM bench_load"; }
lite_count() { sqlite3 bench.db "SELECT count(*) FROM bench_load"; }

# The source table of the export case, loaded once.
"${psql_cmd[@]}" -c "DROP TABLE IF EXISTS bench_source; CREATE TABLE bench_source ($pg_table)"
"${psql_cmd[@]}" -c "\\copy bench_source FROM 'rows.csv' WITH (FORMAT csv, HEADER true)"

# run LABEL RESET CHECK command...: one timed run after RESET; a label's
# first run is checked by CHECK (a row count of $expected, default $rows).
# The cases take turns, round after round, so that the server's background
# work after a load (checkpoints, autovacuum) falls on every tool alike.
declare -A times peaks medians
labels=()
run() {
  local label=$1 reset=$2 check=$3 expected=${expected:-$rows}
  shift 3
  local seconds kilobytes
  $reset >/dev/null
  /usr/bin/time -o time.out -f "%e %M" "$@" >run.log 2>&1 || { cat run.log; die "$label failed"; }
  read -r seconds kilobytes <time.out
  if [ -z "${times[$label]:-}" ]; then
    labels+=("$label")
    local counted
    counted=$($check)
    [ "$counted" = "$expected" ] || die "$label wrote $counted rows, expected $expected"
  fi
  times[$label]="${times[$label]:-} $seconds"
  ((kilobytes > ${peaks[$label]:-0})) && peaks[$label]=$kilobytes
  return 0
}

report() {
  local label median
  for label in "${labels[@]}"; do
    median=$(printf '%s\n' ${times[$label]} | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    medians[$label]=$median
    printf '%-46s median %7s s   runs:%-30s peak %5d MiB\n' "$label" "$median" "${times[$label]}" \
      $((peaks[$label] / 1024))
  done
}

count_lines() { echo $(($(wc -l <"$1") - 1)); }
export_count() { count_lines korvel_export.csv; }
psql_export_count() { count_lines psql_export.csv; }
noop() { :; }

echo "machine: $(nproc) CPUs, $(uptime | sed 's/.*load average/load average/')"
echo "korvel: $korvel; $(psql --version); sqlite3 $(sqlite3 --version | cut -d' ' -f1)"
echo "rows: $rows, runs per case: $runs"

for ((round = 0; round < runs; round++)); do
  # The reads first, the server settled after the last round's loads.
  run "psql \\copy TO (pg -> CSV)" noop psql_export_count \
    "${psql_cmd[@]}" -c "\\copy (SELECT * FROM bench_source) TO 'psql_export.csv' WITH (FORMAT csv, HEADER true)"
  run "korvel (pg -> CSV)" noop export_count "$korvel" -f export.toml
  run "psql \\copy FROM (CSV -> pg)" reset_pg pg_count \
    "${psql_cmd[@]}" -c "\\copy bench_load FROM 'rows.csv' WITH (FORMAT csv, HEADER true)"
  run "korvel bulk_copy (CSV -> pg)" reset_pg pg_count "$korvel" -f bulk.toml
  run "korvel batch_insert 25 (CSV -> pg)" reset_pg pg_count "$korvel" -f batch.toml
  run "sqlite3 .import (CSV -> sqlite)" reset_lite lite_count \
    sqlite3 bench.db ".import --csv --skip 1 rows.csv bench_load"
  expected=$sqlite_rows run "korvel batch_insert 25 (CSV -> sqlite)" reset_lite lite_count \
    "$korvel" -f lite_batch.toml
  expected=$sqlite_rows run "korvel batch 25, WAL (CSV -> sqlite)" reset_lite lite_count \
    "$korvel" -f lite_wal.toml
  expected=$single_rows run "korvel one row per statement (CSV -> sqlite)" reset_lite lite_count \
    "$korvel" -f lite_single.toml
done
report

ratio() { awk -v a="${medians[$1]}" -v b="${medians[$2]}" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "bulk_copy / psql \\copy FROM:        $(ratio "korvel bulk_copy (CSV -> pg)" "psql \\copy FROM (CSV -> pg)")  (target <= 1.3)"
echo "batch_insert 25 / psql \\copy FROM:  $(ratio "korvel batch_insert 25 (CSV -> pg)" "psql \\copy FROM (CSV -> pg)")"
echo "pg -> CSV / psql \\copy TO:          $(ratio "korvel (pg -> CSV)" "psql \\copy TO (pg -> CSV)")  (target <= 1.5)"
rate() { awk -v n="${2:-$sqlite_rows}" -v t="${medians[$1]}" 'BEGIN {printf "%.0f rows/s", n / t}'; }
echo "sqlite3 .import:                    $(awk -v n="$rows" -v t="${medians["sqlite3 .import (CSV -> sqlite)"]}" 'BEGIN {printf "%.0f rows/s", n / t}')"
echo "korvel sqlite batch 25:             $(rate "korvel batch_insert 25 (CSV -> sqlite)")"
echo "korvel sqlite batch 25, WAL:        $(rate "korvel batch 25, WAL (CSV -> sqlite)")"
echo "korvel sqlite one row per stmt:     $(rate "korvel one row per statement (CSV -> sqlite)" "$single_rows")"
