#!/usr/bin/env bash
# Times CSV -> XLSX and XLSX -> CSV in korvel beside LibreOffice's headless
# conversion of the same files, in one run, with CPU time and peak memory
# (GNU time's user + system time and maximum resident set size).
#
#   bench/xlsx_bench.sh [path/to/korvel]        (default: build-release/korvel)
#
# Environment: ROWS (default "1000000 3000000"), DATA (default bench/data),
# GEN (the data generator; default ../shared/bench/gen.py from the project).
# A worksheet holds at most 1,048,576 rows, so korvel spreads more rows over
# further worksheets (rows, rows1, ...) and reads them back one after
# another in one run; LibreOffice cannot hold them, so it runs only where
# the rows fit one sheet.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
korvel=$(realpath "${1:-$here/../build-release/korvel}")
data=${DATA:-$here/data}
gen=${GEN:-$here/../../shared/bench/gen.py}
sheet_rows=1048575  # data rows per worksheet below its header

timed() {  # label command...
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" >run.log 2>&1 || {
    echo "$label: failed" >&2
    tail -5 run.log >&2
    return 1
  }
  read -r secs user sys kib <time.txt
  printf '| %s | %s | %s s | %.2f s | %d MiB |\n' "$rows" "$label" "$secs" \
    "$(echo "$user + $sys" | bc)" $((kib / 1024))
}

# Reads every worksheet into a CSV of its own, one worksheet after another
# (stages separated by ":").
xlsx_csv_package() {  # sheets
  local sheets=$1 stages=() i name
  for ((i = 0; i < sheets; i++)); do stages+=("read$i"); done
  (IFS=:; echo "exec_workflow = \"${stages[*]}\"")
  for ((i = 0; i < sheets; i++)); do
    name=rows
    ((i == 0)) || name="rows$i"
    sed -e "s/@I@/$i/g" -e "s/@SHEET@/$name/" -e "s/@OMIT@/$((i == 0 ? 0 : 1))/" \
      "$here/packages/xlsx_csv.toml"
  done
}

echo "load before: $(uptime | sed 's/.*load average: //')"
echo "| rows | run | wall time | CPU time | peak memory |"
echo "|---|---|---|---|---|"
for rows in ${ROWS:-1000000 3000000}; do
  folder=$data/xlsx-$rows
  mkdir -p "$folder/out" "$folder/lo"
  cd "$folder"
  [ -f rows.csv ] || python3 "$gen" "$rows" rows.csv
  rm -f out/* lo/*
  sheets=$(((rows + sheet_rows - 1) / sheet_rows))
  cp "$here/packages/csv_xlsx.toml" .
  xlsx_csv_package "$sheets" >xlsx_csv.toml
  profile="file://$folder/lo-profile"

  timed "korvel CSV -> XLSX" "$korvel" -f csv_xlsx.toml
  if ((sheets == 1)); then
    timed "LibreOffice CSV -> XLSX" soffice "-env:UserInstallation=$profile" --headless \
      --convert-to xlsx --outdir lo rows.csv
  fi
  timed "korvel XLSX -> CSV, $sheets worksheet(s)" "$korvel" -f xlsx_csv.toml
  if ((sheets == 1)); then
    timed "LibreOffice XLSX -> CSV" soffice "-env:UserInstallation=$profile" --headless \
      --convert-to csv --outdir lo out/korvel.xlsx
  fi
  for ((i = 0; i < sheets; i++)); do cat "out/korvel_from_xlsx_$i.csv"; done >out/korvel_from_xlsx.csv
  if cmp -s rows.csv out/korvel_from_xlsx.csv; then
    echo "$rows rows: korvel's CSV read back from its workbook equals rows.csv"
  else
    echo "$rows rows: korvel's CSV read back from its workbook differs from rows.csv"
  fi
done
echo "load after: $(uptime | sed 's/.*load average: //')"
