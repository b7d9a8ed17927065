#!/usr/bin/env python3
"""The xlsx destination, checked by reading the parts it writes: worksheets
split at max_rows_per_sheet under their own headers, sheet-name rules,
document properties, cell kinds, and a target that only ever holds a whole
workbook.

Usage: xlsx_destination_test.py KORVEL_BINARY"""
import os
import sys
import unittest
import xml.etree.ElementTree as ET
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import korvel_run  # noqa: E402
from korvel_run import FolderTest, exit_status, run_dataflow  # noqa: E402

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}
CSV_IN = {"type": "csv", "path": "in.csv"}


def cell_text(cell):
    if cell.get("t") == "inlineStr":
        return "".join(t.text or "" for t in cell.iter(f"{{{NS['m']}}}t"))
    value = cell.find("m:v", NS)
    return value.text if value is not None else ""


def read_workbook(path):
    """{sheet name: [[cell texts by column]]}, in workbook order."""
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels}
        sheets = {}
        for sheet in workbook.iter(f"{{{NS['m']}}}sheet"):
            part = "xl/" + targets[sheet.get(f"{{{NS['r']}}}id")]
            rows = []
            for row in ET.fromstring(z.read(part)).iter(f"{{{NS['m']}}}row"):
                cells = {}
                for cell in row.findall("m:c", NS):
                    ref = "".join(ch for ch in cell.get("r") if ch.isalpha())
                    cells[ref] = cell_text(cell)
                rows.append([cells.get(chr(65 + i), "") for i in range(max(
                    [ord(k) - 64 for k in cells] or [0]))])
            sheets[sheet.get("name")] = rows
        return sheets


class XlsxDestinationTest(FolderTest):
    def write_csv(self, text):
        with open(self.path("in.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def export(self, sheet="Data", config=None, password=None, columns=None, fsize=None):
        destination = {"type": "xlsx", "path": "out.xlsx", "sheet_name": sheet}
        if password is not None:
            destination["password"] = password
        columns = columns or [("0", "name"), ("1", "qty")]
        return run_dataflow(self.folder, CSV_IN, destination, columns, None, config, fsize)

    def assertFails(self, proc, code, text):
        self.assertEqual(proc.returncode, exit_status(code), proc.stdout + proc.stderr)
        self.assertIn(f"ERROR: code {code} -> \"load\" -> {text}", proc.stdout)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder) if n.startswith("."))

    def test_worksheets_split_under_their_own_headers(self):
        self.write_csv("".join(f"item{i},{i}\n" for i in range(1, 6)))
        proc = self.export(config={"columns_name_in_first_row": True, "max_rows_per_sheet": 2})
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertIn('"load" inserted 5 rows', proc.stdout)
        header = ["name", "qty"]
        self.assertEqual(read_workbook(self.path("out.xlsx")), {
            "Data": [header, ["item1", "1"], ["item2", "2"]],
            "Data1": [header, ["item3", "3"], ["item4", "4"]],
            "Data2": [header, ["item5", "5"]],
        })
        self.assertEqual(self.leftovers(), [])

    def test_without_header_every_sheet_holds_the_limit(self):
        self.write_csv("a,1\nb,2\nc,3\n")
        proc = self.export(config={"max_rows_per_sheet": 2})
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(read_workbook(self.path("out.xlsx")),
                         {"Data": [["a", "1"], ["b", "2"]], "Data1": [["c", "3"]]})

    def test_document_properties_and_cell_texts(self):
        self.write_csv('"<a & b>",  padded  \n"two\nlines",_x0041_\n\x01ctl,\n')
        proc = self.export()
        self.assertEqual(proc.returncode, 0, proc.stdout)
        with zipfile.ZipFile(self.path("out.xlsx")) as z:
            core = ET.fromstring(z.read("docProps/core.xml"))
        dc = "{http://purl.org/dc/elements/1.1/}"
        self.assertEqual(core.find(f"{dc}creator").text, "Korvel")
        self.assertEqual(core.find(f"{dc}identifier").text, "xlsx")
        rows = read_workbook(self.path("out.xlsx"))["Data"]
        # Escapes of characters XML cannot hold stay escapes in the raw part.
        self.assertEqual(rows, [["<a & b>", "  padded  "], ["two\nlines", "_x005F_x0041_"],
                                ["_x0001_ctl"]])

    def test_existing_target_is_replaced(self):
        with open(self.path("out.xlsx"), "w") as f:
            f.write("old contents")
        self.write_csv("a,1\n")
        proc = self.export()
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(read_workbook(self.path("out.xlsx")), {"Data": [["a", "1"]]})

    def test_sheet_names_the_format_refuses_fail_before_any_row(self):
        self.write_csv("a,1\n")
        for name, why in [("a/b", 'sheet name "a/b1" contains one of the characters : \\ / ? * [ ]'),
                          ("x" * 31, f'sheet name "{"x" * 31}1" is longer than 31 characters'),
                          ("'quoted'", "sheet name \"'quoted'1\" starts or ends with an apostrophe"),
                          ("", "sheet name cannot be empty")]:
            with self.subTest(name=name):
                self.assertFails(self.export(sheet=name), 8017, why)
                self.assertFalse(os.path.exists(self.path("out.xlsx")))
                self.assertEqual(self.leftovers(), [])

    def test_an_encrypted_workbook_that_cannot_be_saved_leaves_nothing(self):
        self.write_csv("a,1\n")
        self.assertEqual(self.export().returncode, 0)
        plain = os.path.getsize(self.path("out.xlsx"))
        self.assertEqual(self.export(password="secret").returncode, 0)
        sealed = os.path.getsize(self.path("out.xlsx"))
        self.assertLess(plain, sealed - 1)  # so only the encrypted file hits the limit
        proc = self.export(password="secret", fsize=sealed - 1)
        self.assertFails(proc, 8050, "error inserting - error saving xlsx file - ")
        self.assertNotIn("secret", proc.stdout + proc.stderr)
        self.assertFalse(os.path.exists(self.path("out.xlsx")))
        self.assertEqual(self.leftovers(), [])

    def test_rows_written_before_a_failure_are_saved(self):
        self.write_csv("a,1\nb,2\nc,3,extra\nd,4\n")
        proc = self.export()
        self.assertFails(proc, 8003, "error reading dataflow source file in.csv - ")
        self.assertEqual(read_workbook(self.path("out.xlsx")), {"Data": [["a", "1"], ["b", "2"]]})

    def test_a_workbook_that_cannot_be_saved_fails_the_job(self):
        self.write_csv("".join(f"row number {i},{i}\n" for i in range(200)))
        proc = self.export(fsize=4096)
        self.assertFails(proc, 8050, "error inserting - error saving xlsx file - ")
        self.assertNotIn('"load" inserted', proc.stdout)
        self.assertFalse(os.path.exists(self.path("out.xlsx")))
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    korvel_run.KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
