#!/usr/bin/env bash
# Times korvel's dataflows on 1,000,000 rows beside DuckDB, Miller and
# Python's XML reader, on the same files, and checks every output first.
#
#   bench/dataflow_bench.sh [path/to/korvel]     (default: build-release/korvel)
#
# Environment:
#   RUNS=5           timed runs per tool and case (the median is reported)
#   DATA=bench/data  where the generated files live (git-ignored; kept between
#                    runs, since generating them takes minutes)
#   GEN=...          the data generator (default: shared/bench/gen.py beside
#                    the repository)
#   CASES="1 2 ..."  the cases to run (default: all, 7 being the memory check
#                    and 8 two dataflows of case 1 in one stage)
#   ROWS=1000000     rows of the generated data (a small figure for a quick
#                    trial of the script itself; keep DATA apart then)
#
# Every tool runs once untimed first; that run warms the page cache and its
# output is checked. A tool whose output is wrong is reported as failed and not
# timed. The timed runs go round the tools in turn, so a burst of load from
# elsewhere on the machine falls on all of them alike.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
korvel=$(realpath "${1:-$here/../build-release/korvel}")
runs=${RUNS:-5}
data=${DATA:-$here/data}
cases=${CASES:-1 2 3 4 5 6 7 8}
rows=${ROWS:-1000000}
big_rows=$((rows * 10))

die() {
  echo "dataflow_bench: $*" >&2
  exit 1
}

find_gen() {
  local candidate
  for candidate in "${GEN:-}" "$here/../../shared/bench/gen.py"; do
    if [ -n "$candidate" ] && [ -f "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
  die "gen.py not found; set GEN"
}

# The distribution's Python when there is one: a version manager's shim in
# front of python3 adds its own start-up to every timed run.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || die "needs python3"

[ -x /usr/bin/time ] || die "needs GNU time (apt-get install time)"
[ -x "$korvel" ] || die "no korvel binary at $korvel"
command -v mlr > /dev/null || die "needs Miller (apt-get install miller)"
command -v node > /dev/null || die "needs Node.js and npm"

if [ ! -d "$here/node_modules/@duckdb/node-api" ]; then
  echo "installing DuckDB into $here/node_modules"
  npm install --prefix "$here" --no-package-lock --no-audit --no-fund --loglevel=error
fi

mkdir -p "$data/out"
cd "$data"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-dataflow-bench.XXXXXX")
trap 'rm -rf "$work" "$data/big"' EXIT

make_data() {
  if [ ! -s rows.csv ] || [ ! -s rows.json ]; then
    echo "generating rows.csv and rows.json ($rows rows)"
    "$python" "$(find_gen)" "$rows" rows.csv rows.json
    rm -f rows.txt rows.xml
  fi
  if [ ! -s rows.txt ] || [ ! -s rows.xml ]; then
    echo "writing the fixed-width and XML twins"
    "$python" "$here/peers/make_twins.py" rows.csv rows.txt rows.xml
  fi
}

# --- measuring --------------------------------------------------------------

# Tools of the current case: parallel lists of name, command and check, all
# shell text run in the data folder. A command writes its own output file.
tool_names=()
tool_cmds=()
tool_checks=()
declare -A median_s median_cpu median_mib status

q() { printf '%q ' "$@"; }

tool() {
  tool_names+=("$1")
  tool_cmds+=("$2")
  tool_checks+=("$3")
}

# One run under GNU time, appending "wall cpu kilobytes" to the tool's file.
# The shell execs the command, so the peak is the tool's own. The outputs of
# earlier runs are written to disk first: otherwise the kernel writes them
# back at some moment of a later run, on one of its processors, and that run
# pays for another tool's output.
run_once() {
  local log=$1 cmd=$2
  sync
  /usr/bin/time -o "$work/time.out" -f '%e %U %S %M' bash -c "exec $cmd" > "$log" 2>&1 || return 1
  read -r wall user sys kb < "$work/time.out"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" 'BEGIN { printf "%s %.2f %s\n", w, u + s, k }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# First line of a failed run's output, for the report.
first_error() {
  grep -m1 -iE 'error|fail|exception|not ' "$1" || tail -n1 "$1"
}

run_case() {
  local id=$1 title=$2 i name log sample
  echo
  echo "== case $id: $title"
  local ok=()
  for i in "${!tool_names[@]}"; do
    name=${tool_names[$i]}
    log="$work/$id-$name.log"
    : > "$work/$id-$name.runs"
    if ! run_once "$log" "${tool_cmds[$i]}" > /dev/null; then
      status[$id-$name]="failed: $(first_error "$log")"
    elif ! sample=$(bash -c "${tool_checks[$i]}" 2>&1); then
      status[$id-$name]="wrong output: $(echo "$sample" | head -n3 | tr '\n' ' ')"
    else
      status[$id-$name]="${sample##*$'\n'}"
      ok+=("$i")
    fi
    printf '   %-8s %s\n' "$name" "${status[$id-$name]}"
  done
  local r
  for ((r = 1; r <= runs; r++)); do
    for i in "${ok[@]}"; do
      name=${tool_names[$i]}
      run_once "$work/$id-$name.log" "${tool_cmds[$i]}" >> "$work/$id-$name.runs" ||
        die "case $id: $name failed in a timed run: $(first_error "$work/$id-$name.log")"
    done
  done
  printf '   %-8s %9s %9s %10s   %s\n' tool "wall s" "cpu s" "peak MiB" "wall of each run"
  for i in "${ok[@]}"; do
    name=${tool_names[$i]}
    local f="$work/$id-$name.runs"
    median_s[$id-$name]=$(cut -d' ' -f1 "$f" | median)
    median_cpu[$id-$name]=$(cut -d' ' -f2 "$f" | median)
    median_mib[$id-$name]=$(cut -d' ' -f3 "$f" | median | awk '{ printf "%.0f", $1 / 1024 }')
    printf '   %-8s %9s %9s %10s   %s\n' "$name" "${median_s[$id-$name]}" "${median_cpu[$id-$name]}" \
      "${median_mib[$id-$name]}" "$(cut -d' ' -f1 "$f" | tr '\n' ' ')"
  done
  echo "   load: $(uptime | sed 's/.*load average/load average/')"
  tool_names=()
  tool_cmds=()
  tool_checks=()
}

# --- checks -----------------------------------------------------------------

check() { q "$python" "$here/peers/check.py" "$@"; }

# Byte for byte when possible, else the same records under other quoting.
same_csv() { echo "cmp -s $(q "$1" "$2") && echo 'ok: byte-identical' || $(check csv-same "$1" "$2")"; }

korvel_cmd() { q "$korvel" -f "$here/packages/$1.toml"; }
duckdb_cmd() { q node "$here/peers/duckdb_run.mjs" "$1"; }

fixed_sql() {
  # Column starts and widths as in packages/fixed_csv.toml.
  local names=(id name email amount qty price active created category note)
  local widths=(7 20 30 8 3 9 6 19 8 60)
  local start=1 cols=() i
  for i in "${!names[@]}"; do
    cols+=("trim(substr(line, $start, ${widths[$i]})) AS ${names[$i]}")
    start=$((start + widths[i]))
  done
  local list
  list=$(IFS=,; echo "${cols[*]}")
  echo "COPY (SELECT $list FROM read_csv('rows.txt', columns = {'line': 'VARCHAR'}, header = false, skip = 1, delim = '\t', quote = '', escape = '', auto_detect = false)) TO '$1'"
}

# --- cases ------------------------------------------------------------------

case_1() {
  tool korvel "$(korvel_cmd csv_csv)" "$(same_csv out/korvel_csv_csv.csv rows.csv)"
  tool duckdb "$(duckdb_cmd "COPY (SELECT * FROM read_csv('rows.csv')) TO 'out/duckdb_csv_csv.csv'")" \
    "$(check csv-rows out/duckdb_csv_csv.csv $rows)"
  tool miller "$(q mlr --icsv --ocsv cat rows.csv) > out/mlr_csv_csv.csv" "$(same_csv out/mlr_csv_csv.csv rows.csv)"
  run_case 1 "CSV -> CSV, 10-column mapping"
}

case_2() {
  local active
  active=$("$python" "$here/peers/check.py" count-active rows.csv)
  tool korvel "$(korvel_cmd csv_csv_expr)" "$(check csv-expr out/korvel_csv_csv_expr.csv rows.csv)"
  tool duckdb "$(duckdb_cmd "COPY (SELECT id, upper(name) AS name, email, amount, qty, price, active, created, category, note FROM read_csv('rows.csv') WHERE active) TO 'out/duckdb_csv_csv_expr.csv'")" \
    "$(check csv-rows out/duckdb_csv_csv_expr.csv "$active")"
  tool miller "$(q mlr --icsv --ocsv filter '$active == "true"' then put '$name = toupper($name)' rows.csv) > out/mlr_csv_csv_expr.csv" \
    "$(check csv-expr out/mlr_csv_csv_expr.csv rows.csv)"
  run_case 2 "CSV -> CSV, name upper-cased, inactive rows skipped"
}

case_3() {
  tool korvel "$(korvel_cmd csv_json)" "$(check json-same out/korvel_csv_json.json rows.csv)"
  tool duckdb "$(duckdb_cmd "COPY (SELECT * FROM read_csv('rows.csv')) TO 'out/duckdb_csv_json.json' (FORMAT JSON, ARRAY true)")" \
    "$(check json-rows out/duckdb_csv_json.json $rows)"
  # Miller's number inference writes a text such as .3 as a bare, invalid
  # JSON number; without inference every value is a JSON string.
  tool miller "$(q mlr --icsv --ojson --infer-none cat rows.csv) > out/mlr_csv_json.json" \
    "$(check json-same out/mlr_csv_json.json rows.csv)"
  run_case 3 "CSV -> JSON"
}

case_4() {
  # A note may end in a blank, which the padding swallows; the check expects
  # every field trimmed.
  tool korvel "$(korvel_cmd fixed_csv)" "$(check csv-trimmed out/korvel_fixed_csv.csv rows.csv)"
  tool duckdb "$(duckdb_cmd "$(fixed_sql out/duckdb_fixed_csv.csv)")" "$(check csv-trimmed out/duckdb_fixed_csv.csv rows.csv)"
  run_case 4 "fixed-width -> CSV (Miller has no fixed-width reader)"
}

case_5() {
  tool korvel "$(korvel_cmd json_csv)" "$(same_csv out/korvel_json_csv.csv rows.csv)"
  tool duckdb "$(duckdb_cmd "COPY (SELECT * FROM read_json('rows.json')) TO 'out/duckdb_json_csv.csv'")" \
    "$(check csv-rows out/duckdb_json_csv.csv $rows)"
  tool miller "$(q mlr --ijson --ocsv cat rows.json) > out/mlr_json_csv.csv" "$(same_csv out/mlr_json_csv.csv rows.csv)"
  run_case 5 "JSON -> CSV"
}

case_6() {
  tool korvel "$(korvel_cmd xml_csv)" "$(same_csv out/korvel_xml_csv.csv rows.csv)"
  tool python "$(q "$python" "$here/peers/xml_to_csv.py" rows.xml out/python_xml_csv.csv)" \
    "$(same_csv out/python_xml_csv.csv rows.csv)"
  run_case 6 "XML -> CSV"
}

# Two dataflows of case 1 in one stage, against case 1's korvel: on two
# processors they should take little more than one.
case_8() {
  tool korvel "$(korvel_cmd two_csv_csv)" \
    "{ $(same_csv out/korvel_two_csv_csv_a.csv rows.csv); } > /dev/null && { $(same_csv out/korvel_two_csv_csv_b.csv rows.csv); }"
  run_case 8 "two CSV -> CSV dataflows in one stage"
}

# Peak memory on ten times the rows: the 1,000,000 data rows ten times over
# (the ids repeat, which neither reader nor writer looks at). Made for this
# check only and removed afterwards.
case_7() {
  local need=$((rows * 130 * 10 * 5 / 1000000 + 1)) avail
  avail=$(df -Pm "$data" | awk 'NR == 2 { print $4 }')
  echo
  echo "== case 7: peak memory, $big_rows rows"
  df -h "$data" | sed 's/^/   /'
  if [ "$avail" -lt "$need" ]; then
    echo "   skipped: needs about $need MB free"
    return
  fi
  mkdir -p big/out
  { head -n1 rows.csv && for _ in 1 2 3 4 5 6 7 8 9 10; do tail -n +2 rows.csv; done; } > big/rows.csv
  local package result lines
  for package in csv_csv csv_json; do
    if ! result=$(cd big && run_once "$work/7-$package.log" "$(korvel_cmd $package)"); then
      status[7-$package]="failed: $(first_error "$work/7-$package.log")"
    else
      read -r wall cpu kb <<< "$result"
      median_mib[7-$package]=$((kb / 1024))
      case $package in
        csv_csv) cmp -s big/rows.csv big/out/korvel_csv_csv.csv && lines="byte-identical" || lines="DIFFERS from the input" ;;
        # One line of several GiB: count the braces (the data has none),
        # less the one of the enclosing object.
        csv_json) lines="$(($(tr -cd '{' < big/out/korvel_csv_json.json | wc -c) - 1)) objects" ;;
      esac
      status[7-$package]="$wall s wall, $cpu s cpu, peak ${median_mib[7-$package]} MiB, output $lines"
    fi
    printf '   %-9s %s\n' "$package" "${status[7-$package]}"
    rm -f big/out/*
  done
  rm -rf big
}

# --- report -----------------------------------------------------------------

# Prints korvel's median over the peer's against the target. For DuckDB a
# second figure leaves out its start-up (node loading the native library),
# which every DuckDB run pays once.
ratio() {
  local id=$1 peer=$2 target=$3 k=${median_s[$1-korvel]:-} p=${median_s[$1-$2]:-} net=
  if [ -z "$k" ] || [ -z "$p" ]; then
    printf '   case %s korvel/%-7s n/a (%s)\n' "$id" "$peer" "${status[$id-korvel]:-not run}"
    return
  fi
  [ "$peer" = duckdb ] && net=$startup
  awk -v id="$id" -v peer="$peer" -v k="$k" -v p="$p" -v t="$target" -v net="$net" '
    function verdict(r) { return r <= t ? "met" : sprintf("not met, %.0f%% over", (r / t - 1) * 100) }
    BEGIN {
      r = k / p
      printf "   case %s korvel/%-7s %.2fx (%.2f s / %.2f s), target %s: %s\n", id, peer, r, k, p, t, verdict(r)
      if (net != "" && p - net > 0) {
        r = k / (p - net)
        printf "          without DuckDB start-up %.2fx (%.2f s / %.2f s): %s\n", r, k, p - net, verdict(r)
      }
    }'
}

# Korvel's median of case $1 over its median of case $2 against the target.
self_ratio() {
  local id=$1 base=$2 target=$3 what=$4 k=${median_s[$1-korvel]:-} b=${median_s[$2-korvel]:-}
  if [ -z "$k" ] || [ -z "$b" ]; then
    printf '   case %s korvel/case %s n/a\n' "$id" "$base"
    return
  fi
  awk -v id="$id" -v base="$base" -v k="$k" -v b="$b" -v t="$target" -v what="$what" 'BEGIN {
    r = k / b
    printf "   case %s / case %s (%s) %.2fx (%.2f s / %.2f s), target %s: %s\n", id, base, what, r, k, b, t,
      r <= t ? "met" : sprintf("not met, %.0f%% over", (r / t - 1) * 100)
  }'
}

report() {
  echo
  echo "== against the targets (medians of wall time)"
  ratio 1 duckdb 0.2
  ratio 1 miller 0.25
  ratio 2 duckdb 0.5
  self_ratio 2 1 1.3 "expression and skip rule over the plain copy"
  ratio 3 duckdb 0.4
  ratio 5 duckdb 0.6
  ratio 5 miller 0.1
  ratio 6 python 0.5
  self_ratio 8 1 1.2 "two dataflows in one stage over one"
  local package
  for package in csv_csv csv_json; do
    if [ -n "${median_mib[7-$package]:-}" ]; then
      printf '   case 7 %-9s peak %s MiB, target under 64 MiB: %s\n' "$package" "${median_mib[7-$package]}" \
        "$([ "${median_mib[7-$package]}" -lt 64 ] && echo met || echo "not met")"
    fi
  done
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo "korvel: $korvel"
echo "duckdb: $(node "$here/peers/duckdb_run.mjs" --version) (npm @duckdb/node-api $(node -p "require('$here/node_modules/@duckdb/node-api/package.json').version"))"
echo "miller: $(mlr --version)   python: $("$python" --version)   node: $(node --version)"
echo "runs per tool: $runs (+1 untimed, checked)"
make_data
# Node's and DuckDB's own start-up, contained in every DuckDB figure below.
: > "$work/startup.runs"
for ((r = 1; r <= runs; r++)); do
  run_once "$work/startup.log" "$(duckdb_cmd 'SELECT 1')" >> "$work/startup.runs"
done
startup=$(cut -d' ' -f1 "$work/startup.runs" | median)
echo "duckdb start-up alone (node, SELECT 1): $startup s wall, $(cut -d' ' -f2 "$work/startup.runs" | median) s cpu (medians)"
for c in $cases; do "case_$c"; done
report
