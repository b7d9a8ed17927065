#!/usr/bin/env python3
"""Round trips through a spreadsheet program: what we write, LibreOffice
shows as the same rows; a workbook that openpyxl built and LibreOffice
saved (formulas recalculated) reads through our source as LibreOffice
shows it.

Runs under the system Python (Debian's openpyxl); needs soffice.
Usage: xlsx_round_trip_test.py KORVEL_BINARY"""
import csv
import datetime
import os
import subprocess
import sys
import tempfile
import unittest

import openpyxl

sys.path.insert(0, os.path.dirname(__file__))
import korvel_run  # noqa: E402
from korvel_run import run_dataflow  # noqa: E402

# Comma-separated UTF-8 with cells as shown (the ninth token).
CSV_AS_SHOWN = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true"

EXPORTED_ROWS = [
    ["name", "note", "code"],
    ["plain", "Grüße, \"quoted\"", "007"],
    ["two lines", "first\nsecond", "1234.5"],
    ["markup", "<a & b>", "_x0041_"],
    ["spaces", "  padded  ", ""],
]


def soffice(folder, target, out, *inputs):
    """One soffice run with a profile of its own, so parallel runs never share one."""
    profile = "file://" + os.path.join(folder, "lo-profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless",
                    "--convert-to", target, "--outdir", out, *inputs],
                   cwd=folder, check=True, capture_output=True, timeout=600)


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


def build_fixture(path):
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Data"
    sheet.append(["name", "when", "amount", "share", "double", "time"])
    sheet.append(["apple", datetime.date(2024, 3, 5), 1234.5, 0.256, "=C2*2", 0.75])
    sheet.append(["pear", datetime.date(1999, 12, 31), -0.5, 1, "=C3*2", 1.5])
    sheet.append([])
    sheet.append(["fig", None, 3])
    for row in (2, 3):
        sheet[f"B{row}"].number_format = "d/m/yyyy"
        sheet[f"C{row}"].number_format = "#,##0.00"
        sheet[f"D{row}"].number_format = "0.0%"
        sheet[f"F{row}"].number_format = "[h]:mm"
    workbook.save(path)


class RoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvel-xlsx-lo-")
        folder = cls.folder = cls.dir.name
        with open(os.path.join(folder, "in.csv"), "w", encoding="utf-8", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows(EXPORTED_ROWS[1:])
        cls.export = run_dataflow(
            folder, {"type": "csv", "path": "in.csv"},
            {"type": "xlsx", "path": "ours.xlsx", "sheet_name": "Export"},
            [("0", "name"), ("1", "note"), ("2", "code")], None,
            {"columns_name_in_first_row": True})
        build_fixture(os.path.join(folder, "fixture.xlsx"))
        soffice(folder, "xlsx", "saved", "fixture.xlsx")
        soffice(folder, CSV_AS_SHOWN, "shown", "saved/fixture.xlsx", "ours.xlsx")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_what_we_write_reads_back_the_same(self):
        self.assertEqual(self.export.returncode, 0, self.export.stdout)
        shown = read_csv(os.path.join(self.folder, "shown", "ours.csv"))
        self.assertEqual(shown, EXPORTED_ROWS)

    def test_a_saved_workbook_reads_as_shown(self):
        proc = run_dataflow(
            self.folder, {"type": "xlsx", "path": "saved/fixture.xlsx", "sheet_name": "Data"},
            {"type": "csv", "path": "read.csv"},
            [(c, c) for c in "ABCDEF"], {"omit_rows": 1}, {"eol": "LF"})
        self.assertEqual(proc.returncode, 0, proc.stdout)
        expected = [row for row in read_csv(os.path.join(self.folder, "shown", "fixture.csv"))[1:]
                    if any(row)]
        ours = [row + [""] * (6 - len(row)) for row in read_csv(os.path.join(self.folder, "read.csv"))]
        self.assertEqual(ours, [row + [""] * (6 - len(row)) for row in expected])
        self.assertEqual(ours[0][4], "2469")  # the formula's recalculated result


if __name__ == "__main__":
    korvel_run.KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
