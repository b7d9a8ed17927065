#!/usr/bin/env bash
# Times korvel's database loads and reads on 1,000,000 rows beside psql,
# sqlite3, the mariadb client and isql-fb on the same data and the same
# servers.
#
#   bench/db_bench.sh [path/to/korvel]     (default: build-release/korvel)
#
# Environment:
#   RUNS=3           timed runs per tool and case (the median is reported)
#   DATA=bench/data  folder of the generated rows.csv (made with gen.py when
#                    missing; git-ignored)
#   GEN=...          the data generator (default: shared/bench/gen.py beside
#                    the repository)
#   ROWS=1000000     rows of the generated data
#   SQLITE_ROWS=20000  rows of korvel's batched SQLite loads (a tenth of it
#                    for one row per statement): each statement commits on its
#                    own, so they are bound by the disk's flush time and a
#                    million rows would take hours; their figure is rows/s
#   KORVEL_PG_PORT   the PostgreSQL of scripts/pg-up.sh (default 55432); the
#                    script starts it when it is not running and stops it
#                    again at the end in that case
#   KORVEL_MY_PORT, KORVEL_FB_PORT  the same for scripts/mariadb-up.sh (53306)
#                    and scripts/firebird-up.sh (53050)
#   CASES="pg sqlite mariadb firebird"  the groups of cases to run
#   FB_ROWS=$ROWS    rows of the Firebird cases (a load makes one round trip
#                    per row, and the export reads what one load wrote)
#   BUSY=1           keeps one core busy with a CPU-bound loop while every
#                    tool runs, so that each competes with it and the server
#                    for the two cores, as on a loaded machine
#
# Cases: CSV -> PostgreSQL with bulk_copy and with batch_insert (25 rows)
# beside `psql \copy ... FROM`; PostgreSQL -> CSV beside `psql \copy (SELECT
# ...) TO`; CSV -> SQLite (one row per statement, 25, and bulk_copy) beside `sqlite3
# .import`; CSV -> MariaDB with batch_insert (25 and 1000 rows) beside
# `LOAD DATA LOCAL INFILE` and the client running 25-row INSERTs, each
# committed on its own; MariaDB -> CSV beside `mariadb --quick -B`; CSV ->
# Firebird beside isql-fb running the same one-row INSERTs as a script, and
# Firebird -> CSV beside isql-fb's SELECT. Every load is checked for its row
# count before it is timed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
korvel=$(realpath "${1:-$repo/build-release/korvel}")
runs=${RUNS:-3}
data=${DATA:-$here/data}
rows=${ROWS:-1000000}
sqlite_rows=${SQLITE_ROWS:-20000}
fb_rows=${FB_ROWS:-$rows}
port=${KORVEL_PG_PORT:-55432}
export PGPASSWORD=${KORVEL_PG_PASSWORD:-korvel-test}
psql_cmd=(psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U korvel -d korvel)
my_port=${KORVEL_MY_PORT:-53306}
my_password=${KORVEL_MY_PASSWORD:-korvel-test}
my_cmd=(mariadb --no-defaults -h 127.0.0.1 -P "$my_port" -u korvel "-p$my_password"
  --default-character-set=utf8mb4 korvel)
fb_port=${KORVEL_FB_PORT:-53050}
fb_password=${KORVEL_FB_PASSWORD:-korvel-test}
fb_cmd=(isql-fb -q -ch UTF8 -user SYSDBA -password "$fb_password")
fb_db="inet://127.0.0.1:$fb_port/korvel"
cases=" ${CASES:-pg sqlite mariadb firebird} "
wants() { [[ $cases == *" $1 "* ]]; }

die() {
  echo "db_bench: $*" >&2
  exit 1
}
[ -x "$korvel" ] || die "no korvel binary at $korvel (build build-release first)"
[ -x /usr/bin/time ] || die "needs GNU time (apt-get install time)"
command -v sqlite3 >/dev/null || die "needs sqlite3"

gen=""
for candidate in "${GEN:-}" "$repo/../shared/bench/gen.py"; do
  if [ -n "$candidate" ] && [ -f "$candidate" ]; then gen=$candidate; break; fi
done
mkdir -p "$data"
if [ ! -f "$data/rows.csv" ]; then
  [ -n "$gen" ] || die "gen.py not found; set GEN"
  /usr/bin/python3 "$gen" "$rows" "$data/rows.csv"
fi

# Servers this script starts are stopped again at the end.
started=()
busy_pid=
cleanup() {
  [ -z "$busy_pid" ] || kill "$busy_pid" 2>/dev/null || true
  rm -rf "$work"
  local server
  for server in "${started[@]}"; do
    KORVEL_PG_PORT=$port KORVEL_MY_PORT=$my_port KORVEL_FB_PORT=$fb_port \
      "$repo/scripts/$server-down.sh"
  done
}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-db-bench.XXXXXX")
trap cleanup EXIT
ensure_server() {
  local server=$1
  shift
  "$@" >/dev/null 2>&1 <<<'SELECT 1 FROM RDB$DATABASE;' && return 0
  KORVEL_PG_PORT=$port KORVEL_MY_PORT=$my_port KORVEL_FB_PORT=$fb_port \
    "$repo/scripts/$server-up.sh" >/dev/null
  started+=("$server")
}
wants pg && ensure_server pg "${psql_cmd[@]}" -c 'SELECT 1'
wants mariadb && ensure_server mariadb "${my_cmd[@]}" -e 'SELECT 1'
wants firebird && ensure_server firebird "${fb_cmd[@]}" "$fb_db"
cp "$data/rows.csv" "$work/rows.csv"
cd "$work"
single_rows=$((sqlite_rows / 10))
head -n $((sqlite_rows + 1)) rows.csv >rows_sqlite.csv
head -n $((single_rows + 1)) rows.csv >rows_single.csv
head -n $((fb_rows + 1)) rows.csv >rows_firebird.csv

pg_table="id INT8, name TEXT, email TEXT, amount NUMERIC, qty INT4, price FLOAT8,
  active BOOL, created TIMESTAMP, category TEXT, note TEXT"
lite_table="id INTEGER, name TEXT, email TEXT, amount REAL, qty INTEGER, price REAL,
  active TEXT, created TEXT, category TEXT, note TEXT"
columns=(id name email amount qty price active created category note)

# The connection lines of a server kind: pgsql, mysql or firebird.
server_connection() {
  echo "type = \"$1\""
  echo 'host = "127.0.0.1"'
  case $1 in
    pgsql) echo "port = $port"; echo 'username = "korvel"'; echo "password = \"$PGPASSWORD\"" ;;
    mysql) echo "port = $my_port"; echo 'username = "korvel"'; echo "password = \"$my_password\"" ;;
    firebird) echo "port = $fb_port"; echo 'username = "SYSDBA"'; echo "password = \"$fb_password\"" ;;
  esac
  echo 'database = "korvel"'
}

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
    if [ "$kind" != sqlite3 ]; then
      server_connection "$kind"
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

# A package that writes `SELECT * FROM bench_source` of connection `kind`
# to korvel_export.csv.
export_package() {
  local file=$1 kind=$2
  {
    echo 'exec_workflow = "export"'
    echo '[[connections]]'
    echo 'id = "db"'
    server_connection "$kind"
    cat <<'TOML'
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
  } >"$file"
}
export_package export.toml pgsql
load_package bulk.toml pgsql bench_load ", bulk_copy = true"
load_package batch.toml pgsql bench_load ", batch_insert = true, rows_per_batch = 25"
load_package lite_single.toml sqlite3 bench_load "" rows_single.csv
load_package lite_batch.toml sqlite3 bench_load ", batch_insert = true, rows_per_batch = 25" \
  rows_sqlite.csv
load_package lite_bulk.toml sqlite3 bench_load ", bulk_copy = true"
load_package lite_wal.toml sqlite3 bench_load ", batch_insert = true, rows_per_batch = 25" \
  rows_sqlite.csv wal
load_package my_batch25.toml mysql bench_load ", batch_insert = true, rows_per_batch = 25"
load_package my_batch1000.toml mysql bench_load ", batch_insert = true, rows_per_batch = 1000"
load_package fb_load.toml firebird bench_load "" rows_firebird.csv
load_package fb_source.toml firebird bench_source "" rows_firebird.csv
export_package my_export.toml mysql
export_package fb_export.toml firebird

my_table="id BIGINT, name VARCHAR(100), email VARCHAR(100), amount DECIMAL(12,2), qty INT,
  price DOUBLE, active VARCHAR(5), created DATETIME, category VARCHAR(20), note TEXT"
fb_table="id BIGINT, name VARCHAR(100), email VARCHAR(100), amount NUMERIC(12,2), qty INTEGER,
  price DOUBLE PRECISION, active VARCHAR(5), created TIMESTAMP, category VARCHAR(20),
  note VARCHAR(400)"

reset_pg() { "${psql_cmd[@]}" -c "DROP TABLE IF EXISTS bench_load; CREATE TABLE bench_load ($pg_table)"; }
reset_lite() { rm -f bench.db; sqlite3 bench.db "CREATE TABLE bench_load ($lite_table)"; }
reset_my() { "${my_cmd[@]}" -e "DROP TABLE IF EXISTS bench_load; CREATE TABLE bench_load ($my_table)"; }
fb_sql() { "${fb_cmd[@]}" "$fb_db" <<<"SET HEADING OFF; $1"; }
reset_fb() {
  fb_sql "DROP TABLE bench_load;" >/dev/null 2>&1 || true
  fb_sql "CREATE TABLE bench_load ($fb_table);"
}
pg_count() { "${psql_cmd[@]}" -tA -c "SELECT count(*) FROM bench_load"; }
lite_count() { sqlite3 bench.db "SELECT count(*) FROM bench_load"; }
my_count() { "${my_cmd[@]}" -N -B -e "SELECT count(*) FROM bench_load"; }
fb_count() { fb_sql "SELECT count(*) FROM bench_load;" | tr -d ' \n'; }

# The INSERT scripts of the clients: the rows as quoted literals, 25 to a
# statement for MariaDB (each committed on its own), one for Firebird (all
# in isql's one transaction, committed at the end).
if wants mariadb || wants firebird; then
  /usr/bin/python3 - rows.csv "$fb_rows" <<'PY'
import csv, sys
with open(sys.argv[1], newline="") as f, open("my_inserts.sql", "w") as my, \
        open("fb_inserts.sql", "w") as fb:
    rows = csv.reader(f)
    next(rows)
    fb_rows = int(sys.argv[2])
    fb.write("SET NAMES UTF8;\n")
    batch = []
    def flush():
        my.write("INSERT INTO bench_load VALUES " + ",".join(batch) + ";\n")
        batch.clear()
    for number, row in enumerate(rows, 1):
        mine = ",".join("'" + v.replace("\\", "\\\\").replace("'", "\\'") + "'" for v in row)
        batch.append("(" + mine + ")")
        if len(batch) == 25:
            flush()
        if number > fb_rows:
            continue
        fb.write("INSERT INTO bench_load VALUES (" +
                 ",".join("'" + v.replace("'", "''") + "'" for v in row) + ");\n")
    if batch:
        flush()
    fb.write("COMMIT;\n")
PY
fi

# The source tables of the export cases, loaded once.
if wants pg; then
  "${psql_cmd[@]}" -c "DROP TABLE IF EXISTS bench_source; CREATE TABLE bench_source ($pg_table)"
  "${psql_cmd[@]}" -c "\\copy bench_source FROM 'rows.csv' WITH (FORMAT csv, HEADER true)"
fi
if wants mariadb; then
  "${my_cmd[@]}" -e "DROP TABLE IF EXISTS bench_source; CREATE TABLE bench_source ($my_table)"
  "${my_cmd[@]}" --local-infile=1 -e "LOAD DATA LOCAL INFILE 'rows.csv' INTO TABLE bench_source
    FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES"
fi
if wants firebird; then
  fb_sql "DROP TABLE bench_source;" >/dev/null 2>&1 || true
  fb_sql "CREATE TABLE bench_source ($fb_table);"
  "$korvel" -f fb_source.toml >/dev/null
fi

# run LABEL RESET CHECK command...: one timed run after RESET; a label's
# first run is checked by CHECK (a row count of $expected, default $rows).
# The cases take turns, round after round, so that the server's background
# work after a load (checkpoints, autovacuum) falls on every tool alike.
declare -A times cpus peaks medians cpu_medians
labels=()
run() {
  local label=$1 reset=$2 check=$3 expected=${expected:-$rows}
  shift 3
  local seconds kilobytes user system
  $reset >/dev/null
  /usr/bin/time -o time.out -f "%e %M %U %S" "$@" >run.log 2>&1 || { cat run.log; die "$label failed"; }
  read -r seconds kilobytes user system <time.out
  if [ -z "${times[$label]:-}" ]; then
    labels+=("$label")
    local counted
    counted=$($check)
    [ "$counted" = "$expected" ] || die "$label wrote $counted rows, expected $expected"
  fi
  times[$label]="${times[$label]:-} $seconds"
  cpus[$label]="${cpus[$label]:-} $(awk -v u="$user" -v s="$system" 'BEGIN {printf "%.2f", u + s}')"
  ((kilobytes > ${peaks[$label]:-0})) && peaks[$label]=$kilobytes
  return 0
}

median_of() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local label
  for label in "${labels[@]}"; do
    medians[$label]=$(median_of ${times[$label]})
    cpu_medians[$label]=$(median_of ${cpus[$label]})
    printf '%-46s median %7s s   runs:%-30s CPU %6s s   peak %5d MiB\n' "$label" \
      "${medians[$label]}" "${times[$label]}" "${cpu_medians[$label]}" $((peaks[$label] / 1024))
  done
}

count_lines() { echo $(($(wc -l <"$1") - 1)); }
export_count() { count_lines korvel_export.csv; }
psql_export_count() { count_lines psql_export.csv; }
my_export_count() { count_lines mariadb_export.tsv; }
# isql's output holds one line per row and a few blank lines.
fb_export_count() { grep -c . isql_export.txt; }
noop() { :; }

echo "machine: $(nproc) CPUs, $(uptime | sed 's/.*load average/load average/')"
if [ "${BUSY:-0}" = 1 ]; then
  sh -c 'while :; do :; done' &
  busy_pid=$!
  echo "a CPU-bound loop runs beside every tool (pid $busy_pid)"
fi
echo "korvel: $korvel; $(psql --version); sqlite3 $(sqlite3 --version | cut -d' ' -f1)"
echo "$(mariadb --version); $(isql-fb -z </dev/null 2>&1 | head -n 1)"
echo "rows: $rows, runs per case: $runs, cases:$cases"

for ((round = 0; round < runs; round++)); do
  if wants pg; then
    # The reads first, the server settled after the last round's loads.
    run "psql \\copy TO (pg -> CSV)" noop psql_export_count \
      "${psql_cmd[@]}" -c "\\copy (SELECT * FROM bench_source) TO 'psql_export.csv' WITH (FORMAT csv, HEADER true)"
    run "korvel (pg -> CSV)" noop export_count "$korvel" -f export.toml
    run "psql \\copy FROM (CSV -> pg)" reset_pg pg_count \
      "${psql_cmd[@]}" -c "\\copy bench_load FROM 'rows.csv' WITH (FORMAT csv, HEADER true)"
    run "korvel bulk_copy (CSV -> pg)" reset_pg pg_count "$korvel" -f bulk.toml
    run "korvel batch_insert 25 (CSV -> pg)" reset_pg pg_count "$korvel" -f batch.toml
  fi
  if wants sqlite; then
    run "sqlite3 .import (CSV -> sqlite)" reset_lite lite_count \
      sqlite3 bench.db ".import --csv --skip 1 rows.csv bench_load"
    run "korvel bulk_copy (CSV -> sqlite)" reset_lite lite_count "$korvel" -f lite_bulk.toml
    expected=$sqlite_rows run "korvel batch_insert 25 (CSV -> sqlite)" reset_lite lite_count \
      "$korvel" -f lite_batch.toml
    expected=$sqlite_rows run "korvel batch 25, WAL (CSV -> sqlite)" reset_lite lite_count \
      "$korvel" -f lite_wal.toml
    expected=$single_rows run "korvel one row per statement (CSV -> sqlite)" reset_lite lite_count \
      "$korvel" -f lite_single.toml
  fi
  if wants mariadb; then
    run "mariadb --quick -B (mariadb -> TSV)" noop my_export_count \
      sh -c '"$@" --quick -B -e "SELECT * FROM bench_source" >mariadb_export.tsv' sh "${my_cmd[@]}"
    run "korvel (mariadb -> CSV)" noop export_count "$korvel" -f my_export.toml
    run "LOAD DATA LOCAL INFILE (CSV -> mariadb)" reset_my my_count \
      "${my_cmd[@]}" --local-infile=1 -e "LOAD DATA LOCAL INFILE 'rows.csv' INTO TABLE bench_load
        FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES"
    run "mariadb 25-row INSERTs (CSV -> mariadb)" reset_my my_count \
      sh -c '"$@" <my_inserts.sql' sh "${my_cmd[@]}"
    run "korvel batch_insert 25 (CSV -> mariadb)" reset_my my_count "$korvel" -f my_batch25.toml
    run "korvel batch_insert 1000 (CSV -> mariadb)" reset_my my_count \
      "$korvel" -f my_batch1000.toml
  fi
  if wants firebird; then
    expected=$fb_rows run "isql-fb SELECT (firebird -> text)" noop fb_export_count \
      bash -c '"$@" <<<"SET HEADING OFF; SELECT * FROM bench_source;"' \
      bash "${fb_cmd[@]}" -o isql_export.txt "$fb_db"
    expected=$fb_rows run "korvel (firebird -> CSV)" noop export_count "$korvel" -f fb_export.toml
    expected=$fb_rows run "isql-fb INSERT script (CSV -> firebird)" reset_fb fb_count \
      "${fb_cmd[@]}" -i fb_inserts.sql "$fb_db"
    expected=$fb_rows run "korvel one row per statement (CSV -> firebird)" reset_fb fb_count \
      "$korvel" -f fb_load.toml
  fi
done
report

ratio() { awk -v a="${medians[$1]}" -v b="${medians[$2]}" 'BEGIN {printf "%.2f", a / b}'; }
cpu_ratio() { awk -v a="${cpu_medians[$1]}" -v b="${cpu_medians[$2]}" 'BEGIN {printf "%.2f", a / b}'; }
echo
if wants pg; then
  echo "bulk_copy / psql \\copy FROM:        $(ratio "korvel bulk_copy (CSV -> pg)" "psql \\copy FROM (CSV -> pg)")  (target <= 1.3)"
  echo "bulk_copy / psql \\copy FROM, CPU:   $(cpu_ratio "korvel bulk_copy (CSV -> pg)" "psql \\copy FROM (CSV -> pg)")  (target <= 3)"
  echo "batch_insert 25 / psql \\copy FROM:  $(ratio "korvel batch_insert 25 (CSV -> pg)" "psql \\copy FROM (CSV -> pg)")"
  echo "pg -> CSV / psql \\copy TO:          $(ratio "korvel (pg -> CSV)" "psql \\copy TO (pg -> CSV)")  (target <= 1.5)"
fi
if wants sqlite; then
  rate() { awk -v n="${2:-$sqlite_rows}" -v t="${medians[$1]}" 'BEGIN {printf "%.0f rows/s", n / t}'; }
  echo "sqlite3 .import:                    $(awk -v n="$rows" -v t="${medians["sqlite3 .import (CSV -> sqlite)"]}" 'BEGIN {printf "%.0f rows/s", n / t}')"
  echo "bulk_copy / sqlite3 .import:        $(ratio "korvel bulk_copy (CSV -> sqlite)" "sqlite3 .import (CSV -> sqlite)")  (target <= 1.3)"
  echo "korvel sqlite batch 25:             $(rate "korvel batch_insert 25 (CSV -> sqlite)")"
  echo "korvel sqlite batch 25, WAL:        $(rate "korvel batch 25, WAL (CSV -> sqlite)")"
  echo "korvel sqlite one row per stmt:     $(rate "korvel one row per statement (CSV -> sqlite)" "$single_rows")"
fi
if wants mariadb; then
  echo "batch_insert 25 / LOAD DATA:        $(ratio "korvel batch_insert 25 (CSV -> mariadb)" "LOAD DATA LOCAL INFILE (CSV -> mariadb)")  (target <= 1.5)"
  echo "batch_insert 1000 / LOAD DATA:      $(ratio "korvel batch_insert 1000 (CSV -> mariadb)" "LOAD DATA LOCAL INFILE (CSV -> mariadb)")  (target <= 1.5)"
  echo "batch_insert 25 / client INSERTs:   $(ratio "korvel batch_insert 25 (CSV -> mariadb)" "mariadb 25-row INSERTs (CSV -> mariadb)")"
  echo "mariadb -> CSV / mariadb --quick:   $(ratio "korvel (mariadb -> CSV)" "mariadb --quick -B (mariadb -> TSV)")  (target <= 1.3)"
fi
if wants firebird; then
  echo "firebird load / isql-fb script:     $(ratio "korvel one row per statement (CSV -> firebird)" "isql-fb INSERT script (CSV -> firebird)")  (target <= 0.5; $fb_rows rows)"
  echo "firebird -> CSV / isql-fb SELECT:   $(ratio "korvel (firebird -> CSV)" "isql-fb SELECT (firebird -> text)")"
fi
