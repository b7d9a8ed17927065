#!/usr/bin/env bash
# The cost of the operator features on the 1,000,000-row CSV -> CSV case:
# the same run plain, with the terminal status line (on a pseudo-terminal
# made by script(1)), and with a JSON log file, taking turns.
#
#   bench/console_bench.sh [path/to/korvel]     (default: build-release/korvel)
#
# Environment: RUNS=5 (median reported), ROWS=1000000, DATA=bench/data,
# COUNT_INSTRUCTIONS=1 to add callgrind's instruction counts (slow).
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

# One run's cost: wall seconds, CPU seconds (user + system) and, with
# COUNT_INSTRUCTIONS=1, the instructions executed under callgrind, which do
# not move with the machine's load.
measure() {
  local start end cpu instructions=-
  start=$(date +%s.%N)
  cpu=$(/usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ print $1 + $2 }')
  end=$(date +%s.%N)
  if [ "${COUNT_INSTRUCTIONS:-0}" = 1 ]; then
    # Only korvel is counted: under script(1) the counter runs inside it.
    local counter="valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file=$data/callgrind.log"
    if [ "$1" = script ]; then
      script -qec "$counter $3" /dev/null >/dev/null 2>&1 || true
    else
      $counter "$@" >/dev/null 2>&1 || true
    fi
    instructions=$(sed -n 's/.*Collected : *//p' "$data/callgrind.log" | tail -n 1)
  fi
  echo "$(echo "$end - $start" | bc -l) $cpu $instructions"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cd "$data"
declare -A wall cpu instructions
record() {
  local name=$1 result
  shift
  result=$(measure "$@")
  read -r w c n <<<"$result"
  wall[$name]+="$w "
  cpu[$name]+="$c "
  instructions[$name]+="$n "
}
for ((i = 0; i < runs; i++)); do
  record plain "$korvel" -f console_plain.toml
  record status script -qec "$korvel -f console_plain.toml" /dev/null
  record textlog "$korvel" -f console_log.toml
  record jsonlog "$korvel" -f console_log.toml --log-format json
done
echo "load before the last run: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %10s %10s %16s\n' run wall_s cpu_s instructions
for name in plain status textlog jsonlog; do
  printf '%-8s %10s %10s %16s\n' "$name" \
    "$(tr ' ' '\n' <<<"${wall[$name]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${cpu[$name]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${instructions[$name]}" | grep . | median)"
done
