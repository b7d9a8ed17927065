#!/usr/bin/env python3
"""Writes the fixed-width and the XML twins of a gen.py CSV file.

usage: make_twins.py IN.csv OUT.txt OUT.xml

Fixed-width: one line per record (the header included), each field padded on
the right with spaces to its column's width, "\n" line ends. The widths are
the ones in bench/packages/fixed_csv.toml; a field that does not fit stops the
conversion rather than being cut. XML: <rows> with one <row> per record and
one child element per column, named by the header; text is XML-escaped.
"""
import csv
import sys
from xml.sax.saxutils import escape

WIDTHS = [7, 20, 30, 8, 3, 9, 6, 19, 8, 60]


def fixed_line(fields):
    if len(fields) != len(WIDTHS):
        raise SystemExit("make_twins: record with %d fields: %r" % (len(fields), fields))
    for field, width in zip(fields, WIDTHS):
        if len(field) > width:
            raise SystemExit("make_twins: %r is wider than %d" % (field, width))
    return "".join(field.ljust(width) for field, width in zip(fields, WIDTHS)) + "\n"


def xml_row(names, fields):
    children = "".join("<%s>%s</%s>" % (n, escape(f), n) for n, f in zip(names, fields))
    return "<row>%s</row>\n" % children


def main():
    src, out_fixed, out_xml = sys.argv[1:4]
    with open(src, newline="") as fin, open(out_fixed, "w") as ffix, open(out_xml, "w") as fxml:
        records = csv.reader(fin)
        names = next(records)
        ffix.write(fixed_line(names))
        fxml.write("<rows>\n")
        for fields in records:
            ffix.write(fixed_line(fields))
            fxml.write(xml_row(names, fields))
        fxml.write("</rows>\n")


if __name__ == "__main__":
    main()
