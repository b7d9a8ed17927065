#!/usr/bin/env bash
# Peak memory of rows holding one large value: JSON and XML documents whose
# first row carries a value of MB MiB (default 100), followed by 1,999 small
# rows (and, with MANY=1, documents with three such values among nine rows),
# read into CSV, JSON and XML files. Reports wall time, CPU time and peak
# resident memory (GNU time), and checks each output holds every row and the
# large value whole. A second korvel, when given, runs the same cases before
# the first, for a before/after comparison in one run.
#
#   bench/large_value_bench.sh [path/to/korvel] [path/to/korvel-before]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
after=$(realpath "${1:-$here/../build-release/korvel}")
before=${2:+$(realpath "$2")}
mb=${MB:-100}
folder=${DATA:-$here/data}/large-$mb
mkdir -p "$folder"
cd "$folder"

python3 - "$mb" "${MANY:-0}" <<'PY'
import sys
mb, many = int(sys.argv[1]), sys.argv[2] == "1"
size = mb * 1024 * 1024
def rows(big_rows, count):
    return [(i, "v" * size if i in big_rows else "small") for i in range(1, count + 1)]
data = rows({1, 4, 7}, 9) if many else rows({1}, 1999)
with open("doc.json", "w") as out:
    out.write("[" + ",".join('{"id":"%d","big":"%s"}' % r for r in data) + "]")
with open("doc.xml", "w") as out:
    out.write("<rows>" + "".join("<row><id>%d</id><big>%s</big></row>" % r for r in data) + "</rows>")
with open("expected.txt", "w") as out:
    out.write("%d %d\n" % (len(data), max(len(b) for _, b in data)))
PY

package() {  # source kind, destination kind
  local source=$1 destination=$2
  cat <<TOML
exec_workflow = "large"
[[connections]]
id = "src"
type = "$source"
path = "doc.$source"
$([ "$source" = xml ] && echo 'row_name = "row"')
[[connections]]
id = "dst"
type = "$destination"
path = "out.$destination"
$([ "$destination" = xml ] && printf 'root_name = "rows"\nrow_name = "row"')
[[jobs]]
id = "large"
type = "dataflow"
source_config = { connection_id = "src" }
destination_config = { connection_id = "dst" }
mapping = [
  { column_source = "id", column_destination = "id" },
  { column_source = "big", column_destination = "big" },
]
TOML
}

# Rows and the longest value of the output, as "rows length".
check() {  # destination kind
  python3 - "$1" <<'PY'
import csv, json, sys, xml.etree.ElementTree as ET
kind = sys.argv[1]
csv.field_size_limit(sys.maxsize)
if kind == "csv":
    values = [row[1] for row in csv.reader(open("out.csv", newline=""))]
elif kind == "json":
    document = json.load(open("out.json"))
    values = [row["big"] for row in next(iter(document.values()))]
else:
    values = [row.find("big").text or "" for row in ET.parse("out.xml").getroot()]
print(len(values), max(len(v) for v in values))
PY
}

echo "load before: $(uptime | sed 's/.*load average: //')"
echo "| build | case | wall time | CPU time | peak memory |"
echo "|---|---|---|---|---|"
for source in json xml; do
  for destination in csv json xml; do
    package "$source" "$destination" >large.toml
    for build in ${before:+before} after; do
      binary=$after
      [ "$build" = before ] && binary=$before
      rm -f "out.$destination"
      /usr/bin/time -f "%e %U %S %M" -o time.txt "$binary" -f large.toml >run.log 2>&1 || {
        echo "$build $source -> $destination failed" >&2
        tail -5 run.log >&2
        exit 1
      }
      [ "$(check "$destination")" = "$(cat expected.txt)" ] || {
        echo "$build $source -> $destination: output differs from the document" >&2
        exit 1
      }
      read -r secs user sys kib <time.txt
      printf '| %s | %s -> %s | %s s | %.2f s | %d MiB |\n' "$build" "$source" "$destination" \
        "$secs" "$(echo "$user + $sys" | bc)" $((kib / 1024))
    done
  done
done
echo "load after: $(uptime | sed 's/.*load average: //')"
