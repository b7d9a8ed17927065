#!/usr/bin/env bash
# The cost of the operator features on the 1,000,000-row CSV -> CSV case:
# the same run plain, with the terminal status line (on a pseudo-terminal
# made by script(1)), and with a JSON log file, taking turns.
#
#   bench/console_bench.sh [path/to/korvel]     (default: build-release/korvel)
#
# Environment: RUNS=5 (median reported), ROWS=1000000, DATA=bench/data.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
korvel=$(realpath "${1:-$here/../build-release/korvel}")
runs=${RUNS:-5}
rows=${ROWS:-1000000}
data=${DATA:-$here/data}
gen=${GEN:-$here/../../shared/bench/gen.py}

mkdir -p "$data/out"
[ -f "$data/rows.csv" ] || python3 "$gen" "$rows" "$data/rows.csv"
cp "$here/packages/csv_csv.toml" "$data/console_plain.toml"
{ cat "$here/packages/csv_csv.toml"; printf '\n[log]\nenable = true\nfile_path = "out/console.log"\ntruncate_file = true\n'; } \
  >"$data/console_log.toml"

seconds() {  # the wall time of one run, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cd "$data"
declare -A times
for ((i = 0; i < runs; i++)); do
  times[plain]+="$(seconds "$korvel" -f console_plain.toml) "
  times[status]+="$(seconds script -qec "$korvel -f console_plain.toml" /dev/null) "
  times[textlog]+="$(seconds "$korvel" -f console_log.toml) "
  times[jsonlog]+="$(seconds "$korvel" -f console_log.toml --log-format json) "
done
echo "load before the last run: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in plain status textlog jsonlog; do
  printf '%-8s %s s\n' "$name" "$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)"
done
