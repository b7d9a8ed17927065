#!/usr/bin/env python3
"""Checks a benchmark output; prints "ok: N rows" or the first difference and
exits 1.

usage:
  check.py csv-same OUT.csv EXPECTED.csv    same records after CSV parsing
  check.py csv-expr OUT.csv SOURCE.csv      SOURCE's active rows, name upper-cased
  check.py csv-trimmed OUT.csv SOURCE.csv   SOURCE with blanks trimmed off every field
                                            (fixed-width padding cannot keep them)
  check.py csv-rows OUT.csv N               header plus N records
  check.py json-same OUT.json SOURCE.csv    objects hold SOURCE's texts by header name
  check.py json-rows OUT.json N             N objects
  check.py count-active SOURCE.csv          prints the number of active rows

JSON output may be a top-level array or an object holding one array. JSON
numbers are compared by their text as written, booleans as true/false.
"""
import csv
import json
import sys


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def read_json_rows(path):
    with open(path) as f:
        doc = json.load(f, parse_float=str, parse_int=str)
    if isinstance(doc, dict) and len(doc) == 1:
        doc = next(iter(doc.values()))
    if not isinstance(doc, list):
        fail("%s: no array of rows" % path)
    return doc


def as_text(value):
    if value is True:
        return "true"
    if value is False:
        return "false"
    return "" if value is None else str(value)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def compare(got, want):
    if len(got) != len(want):
        fail("%d records, expected %d" % (len(got), len(want)))
    for index, (g, w) in enumerate(zip(got, want)):
        if g != w:
            fail("record %d differs:\n  got  %r\n  want %r" % (index, g, w))
    print("ok: %d rows" % (len(got) - 1))


def expected_expr(source):
    header, *rows = read_csv(source)
    active, name = header.index("active"), header.index("name")
    kept = [r[:name] + [r[name].upper()] + r[name + 1:] for r in rows if r[active] == "true"]
    return [header] + kept


def json_same(out, source):
    header, *rows = read_csv(source)
    objects = read_json_rows(out)
    got = [header] + [[as_text(o.get(k)) if isinstance(o, dict) else "?" for k in header] for o in objects]
    compare(got, [header] + rows)


def count(n_got, n_want):
    if n_got != n_want:
        fail("%d rows, expected %d" % (n_got, n_want))
    print("ok: %d rows" % n_got)


def main():
    if sys.argv[1] == "count-active":
        print(len(expected_expr(sys.argv[2])) - 1)
        return
    mode, out, other = sys.argv[1:4]
    if mode == "csv-same":
        compare(read_csv(out), read_csv(other))
    elif mode == "csv-trimmed":
        compare(read_csv(out), [[f.strip(" ") for f in r] for r in read_csv(other)])
    elif mode == "csv-expr":
        compare(read_csv(out), expected_expr(other))
    elif mode == "csv-rows":
        count(len(read_csv(out)) - 1, int(other))
    elif mode == "json-same":
        json_same(out, other)
    elif mode == "json-rows":
        count(len(read_json_rows(out)), int(other))
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
