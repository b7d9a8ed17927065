#!/usr/bin/env python3
"""XML rows to CSV with the standard library's streaming reader.

usage: xml_to_csv.py IN.xml OUT.csv

Each <row> element becomes one CSV record of its children's texts, in the
order of the first row's children, which also name the header. Finished rows
are cleared and dropped from the root so memory stays flat.
"""
import csv
import sys
import xml.etree.ElementTree as ET


def main():
    src, dst = sys.argv[1:3]
    with open(dst, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        names = None
        events = ET.iterparse(src, events=("start", "end"))
        _, root = next(events)
        for event, elem in events:
            if event != "end" or elem.tag != "row":
                continue
            if names is None:
                names = [child.tag for child in elem]
                writer.writerow(names)
            writer.writerow([elem.findtext(n) or "" for n in names])
            root.clear()


if __name__ == "__main__":
    main()
