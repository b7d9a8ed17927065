#!/usr/bin/env python3
"""The xlsx source on hand-built workbooks: columns, sparse rows, omitted
rows, shared, inline and rich text, formulas, number formats, both date
systems, and the failures of opening and reading.

Usage: xlsx_source_test.py KORVEL_BINARY"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import korvel_run  # noqa: E402
from korvel_run import FolderTest, exit_status, run_dataflow  # noqa: E402
from workbook_fixtures import inline, number, row, write_workbook  # noqa: E402

CSV_OUT = {"type": "csv", "path": "out.csv"}
LF = {"eol": "LF"}


class XlsxSourceTest(FolderTest):
    def read(self, name):
        with open(self.path(name), encoding="utf-8", newline="") as f:
            return f.read()

    def load(self, columns, sheet="Data", job=None, password=None, book="book.xlsx"):
        source = {"type": "xlsx", "path": book, "sheet_name": sheet}
        if password is not None:
            source["password"] = password
        return run_dataflow(self.folder, source, CSV_OUT, columns, job, LF)

    def assertFails(self, proc, code, text):
        self.assertEqual(proc.returncode, exit_status(code), proc.stdout + proc.stderr)
        self.assertIn(f"ERROR: code {code} -> \"load\" -> {text}", proc.stdout)

    def test_columns_by_letter_without_regard_to_case(self):
        cells = [number(f"{chr(65 + i)}1", i + 1) for i in range(26)] + [inline("AA1", "twenty-seven")]
        write_workbook(self.path("book.xlsx"), [("Data", row(1, *cells))])
        proc = self.load([("b", "second"), ("AA", "aa"), ("a", "first"), ("AB", "beyond")])
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(self.read("out.csv"), "2,twenty-seven,1,\n")

    def test_a_column_that_is_no_name_fails_before_any_row(self):
        write_workbook(self.path("book.xlsx"), [("Data", row(1, number("A1", 1)))])
        proc = self.load([("A", "a"), ("1A", "bad")])
        self.assertFails(proc, 8054, 'error getting source column "1A" - ')
        self.assertEqual(self.read("out.csv"), "")

    def test_rows_without_cells_do_not_count_toward_omitted_rows(self):
        data = (row(1) + '<row r="2"><c r="A2" s="0"/></row>' +  # no value at all
                row(4, inline("A4", "name"), inline("B4", "qty")) +
                row(5, inline("A5", "apple"), number("B5", 3)) +
                row(6, inline("A6", "")) +  # only an empty cell: passed over
                row(8, inline("A8", "pear"), number("C8", 9)))
        write_workbook(self.path("book.xlsx"), [("Data", data)])
        proc = self.load([("A", "name"), ("B", "qty"), ("D", "far")], job={"omit_rows": 1})
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(self.read("out.csv"), "apple,3,\npear,,\n")
        self.assertIn('"load" inserted 2 rows', proc.stdout)

    def test_an_only_empty_cell_row_still_counts_among_omitted_rows(self):
        data = row(1, inline("A1", "")) + row(2, inline("A2", "kept"))
        write_workbook(self.path("book.xlsx"), [("Data", data)])
        proc = self.load([("A", "a")], job={"omit_rows": 1})
        self.assertEqual(self.read("out.csv"), "kept\n", proc.stdout)

    def test_text_kinds_and_formula_results(self):
        rich = ('<si><r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space="preserve">ch </t></r>'
                '<r><t>text</t></r><rPh sb="0" eb="1"><t>HINT</t></rPh></si>')
        data = row(1,
                   '<c r="A1" t="s"><v>0</v></c>', '<c r="B1" t="s"><v>1</v></c>',
                   '<c r="C1" t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c>',
                   '<c r="D1"><f>SUM(1,2)</f><v>3</v></c>',
                   '<c r="E1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>',
                   '<c r="F1" t="b"><v>1</v></c>', '<c r="G1" t="e"><f>1/0</f><v>#DIV/0!</v></c>',
                   '<c r="H1" t="s"><v>2</v></c>', '<c r="I1"><f>A9</f></c>')
        write_workbook(self.path("book.xlsx"), [("Data", data)],
                       strings=["plain", rich, "line_x000D__x000A_break_x005F_x0041_"])
        proc = self.load([(c, c) for c in "ABCDEFGHI"])
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(self.read("out.csv"),
                         'plain,Rich text,inline,3,ab,TRUE,#DIV/0!,"line\r\nbreak_x0041_",\n')

    def test_numbers_through_their_cell_format(self):
        formats = {164: "d/m/yyyy", 165: "0.00", 166: '"EUR "#,##0.00;[Red]-"EUR "#,##0.00',
                   167: "[h]:mm", 168: "yyyy-mm-dd hh:mm:ss"}
        xfs = [0, 164, 165, 166, 167, 168, 14, 10, 3]
        data = row(1, number("A1", 45356, 1), number("B1", 2.345, 2), number("C1", -1234.5, 3),
                   number("D1", 1.25, 4), number("E1", 45356.5, 5), number("F1", 45356, 6),
                   number("G1", 0.0725, 7), number("H1", 1234567, 8), number("I1", 0.30000000000000004),
                   number("J1", 60, 1))
        write_workbook(self.path("book.xlsx"), [("Data", data)], formats=formats, xfs=xfs)
        proc = self.load([(c, c) for c in "ABCDEFGHIJ"])
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(self.read("out.csv"),
                         '5/3/2024,2.35,"-EUR 1,234.50",30:00,2024-03-05 12:00:00,03-05-24,7.25%,'
                         '"1,234,567",0.3,29/2/1900\n')

    def test_dates_of_the_1904_system(self):
        write_workbook(self.path("book.xlsx"), [("Data", row(1, number("A1", 43894, 1)))],
                       formats={164: "d/m/yyyy"}, xfs=[0, 164], date1904=True)
        proc = self.load([("A", "day")])
        self.assertEqual(self.read("out.csv"), "5/3/2024\n", proc.stdout)

    def test_sheet_chosen_by_name(self):
        write_workbook(self.path("book.xlsx"), [("First", row(1, inline("A1", "one"))),
                                                ("Second", row(1, inline("A1", "two")))])
        proc = self.load([("A", "a")], sheet="second")
        self.assertEqual(self.read("out.csv"), "two\n", proc.stdout)
        proc = self.load([("A", "a")], sheet="Third")
        self.assertFails(proc, 8003, 'error reading dataflow source file book.xlsx - sheet "Third" does not exist')

    def test_workbooks_that_cannot_be_opened(self):
        proc = self.load([("A", "a")], book="missing.xlsx")
        self.assertFails(proc, 8002, "error opening dataflow source file missing.xlsx - ")
        with open(self.path("text.xlsx"), "w") as f:
            f.write("name,qty\n")
        proc = self.load([("A", "a")], book="text.xlsx")
        self.assertFails(proc, 8002, "error opening dataflow source file text.xlsx - ")
        with open(self.path("locked.xlsx"), "wb") as f:  # a damaged compound file, as protected ones are
            f.write(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(504))
        proc = self.load([("A", "a")], book="locked.xlsx", password="secret")
        self.assertFails(proc, 8002, "error opening dataflow source file locked.xlsx - locked.xlsx "
                                     "is not a readable compound file: ")
        self.assertNotIn("secret", proc.stdout)

    def test_parts_outside_the_package_are_refused(self):
        write_workbook(self.path("book.xlsx"), [("Data", row(1, inline("A1", "x")))],
                       sheet_targets=["../../../etc/passwd"])
        proc = self.load([("A", "a")])
        self.assertFails(proc, 8002, 'error opening dataflow source file book.xlsx - relationship '
                                     'target "../../../etc/passwd" leaves the package')

    def test_damaged_sheet_fails_at_its_row(self):
        write_workbook(self.path("book.xlsx"),
                       [("Data", row(1, inline("A1", "fine")) + '<row r="2"><c r="A2"><v>1</c>')])
        proc = self.load([("A", "a")])
        self.assertFails(proc, 8008, "error reading row in book.xlsx - ")
        self.assertEqual(self.read("out.csv"), "fine\n")

    def test_bad_shared_string_index_fails(self):
        write_workbook(self.path("book.xlsx"), [("Data", row(1, '<c r="A1" t="s"><v>7</v></c>'))])
        proc = self.load([("A", "a")])
        self.assertFails(proc, 8008, 'error reading row in book.xlsx - part "xl/worksheets/sheet1.xml": '
                                     'shared string "7" does not exist')

    def test_document_types_are_refused(self):
        bomb = ('<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaa">]>'
                '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&a;</t></si></sst>')
        write_workbook(self.path("book.xlsx"), [("Data", row(1, inline("A1", "x")))],
                       parts={"xl/sharedStrings.xml": bomb})
        proc = self.load([("A", "a")])
        self.assertFails(proc, 8002, 'error opening dataflow source file book.xlsx - part '
                                     '"xl/sharedStrings.xml": document type declarations are not allowed')


if __name__ == "__main__":
    korvel_run.KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
