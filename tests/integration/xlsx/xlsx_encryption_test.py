#!/usr/bin/env python3
"""Password-protected workbooks against tools independent of ours:
officecrypto-tool (npm, tests/peers) encrypts fixtures with agile and
standard encryption for our source; msoffcrypto-tool (Debian) decrypts what
we write, with its integrity check on.

Runs under the system Python (Debian's openpyxl and msoffcrypto); needs node
and the packages of tests/peers.
Usage: xlsx_encryption_test.py KORVEL_BINARY"""
import csv
import io
import os
import subprocess
import sys
import tempfile
import unittest

import msoffcrypto
import olefile
import openpyxl

sys.path.insert(0, os.path.dirname(__file__))
import korvel_run  # noqa: E402
from korvel_run import exit_status, run_dataflow  # noqa: E402

PEERS = os.path.join(os.path.dirname(__file__), "..", "..", "peers")
PASSWORD = "Sésame ouvre-toi 🔑"
# Enough rows for a package of many 4096-byte segments, stored in the
# compound file's large sectors rather than its mini stream.
ROWS = ([["name", "qty"], ["apple", "3"], ["Grüße, \"quoted\"", "-0.5"], ["fig", "1234567"]] +
        [[f"item {i}", str(i)] for i in range(3000)])


def encrypt(kind, plain, sealed):
    subprocess.run(["node", os.path.join(PEERS, "encrypt_workbook.js"), kind, PASSWORD, plain, sealed],
                   cwd=PEERS, check=True, capture_output=True, timeout=120)


def decrypt(path, password):
    """The rows of the first sheet, with the password and integrity checked."""
    with open(path, "rb") as f:
        office = msoffcrypto.OfficeFile(f)
        office.load_key(password=password, verify_password=True)
        plain = io.BytesIO()
        office.decrypt(plain, verify_integrity=True)
    sheet = openpyxl.load_workbook(plain).active
    return sheet.title, [[cell.value for cell in row] for row in sheet.iter_rows()]


def tamper(path):
    """Flips one byte of the encrypted package, keeping the file readable."""
    ole = olefile.OleFileIO(path, write_mode=True)
    data = bytearray(ole.openstream("EncryptedPackage").read())
    data[len(data) // 2] ^= 0x01
    ole.write_stream("EncryptedPackage", bytes(data))
    ole.close()


class EncryptionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="korvel-xlsx-crypt-")
        folder = cls.folder = cls.dir.name
        workbook = openpyxl.Workbook()
        workbook.active.title = "Data"
        for row in ROWS:
            workbook.active.append(row)
        workbook.save(os.path.join(folder, "plain.xlsx"))
        for kind in ("agile", "standard"):
            encrypt(kind, os.path.join(folder, "plain.xlsx"), os.path.join(folder, f"{kind}.xlsx"))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, book, password):
        source = {"type": "xlsx", "path": book, "sheet_name": "Data", "password": password}
        proc = run_dataflow(self.folder, source, {"type": "csv", "path": "out.csv"},
                            [("A", "a"), ("B", "b")], None, {"eol": "LF"})
        rows = []
        if proc.returncode == 0:
            with open(self.path("out.csv"), encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
        return proc, rows

    def assertFailsToOpen(self, proc, book, why):
        self.assertEqual(proc.returncode, exit_status(8002), proc.stdout + proc.stderr)
        self.assertIn(f"error opening dataflow source file {book} - {why}", proc.stdout)
        self.assertNotIn(PASSWORD, proc.stdout + proc.stderr)

    def test_workbooks_another_tool_encrypted(self):
        for kind in ("agile", "standard"):
            with self.subTest(kind=kind):
                proc, rows = self.read(f"{kind}.xlsx", PASSWORD)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertEqual(rows, ROWS)
                proc, _ = self.read(f"{kind}.xlsx", PASSWORD[:-1])
                self.assertFailsToOpen(proc, f"{kind}.xlsx", "the password is wrong")
                proc, _ = self.read(f"{kind}.xlsx", "")
                self.assertFailsToOpen(proc, f"{kind}.xlsx",
                                       "the workbook is password-protected and no password was given")

    def test_an_altered_package_fails_its_integrity_check(self):
        with open(self.path("agile.xlsx"), "rb") as f, open(self.path("altered.xlsx"), "wb") as out:
            out.write(f.read())
        tamper(self.path("altered.xlsx"))
        proc, _ = self.read("altered.xlsx", PASSWORD)
        self.assertFailsToOpen(proc, "altered.xlsx", "the encrypted package fails its integrity check")

    def test_what_we_encrypt_decrypts_elsewhere_and_here(self):
        with open(self.path("in.csv"), "w", encoding="utf-8", newline="") as f:
            csv.writer(f, lineterminator="\n").writerows(ROWS[1:])
        proc = run_dataflow(self.folder, {"type": "csv", "path": "in.csv"},
                            {"type": "xlsx", "path": "ours.xlsx", "sheet_name": "Data",
                             "password": PASSWORD},
                            [("0", "name"), ("1", "qty")], None, {"columns_name_in_first_row": True})
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertNotIn(PASSWORD, proc.stdout + proc.stderr)
        self.assertEqual([n for n in os.listdir(self.folder) if n.startswith(".")], [])  # temporaries
        self.assertEqual(decrypt(self.path("ours.xlsx"), PASSWORD), ("Data", ROWS))
        with self.assertRaises(Exception):
            decrypt(self.path("ours.xlsx"), "not it")
        proc, rows = self.read("ours.xlsx", PASSWORD)
        self.assertEqual((proc.returncode, rows), (0, ROWS), proc.stdout)
        tamper(self.path("ours.xlsx"))
        proc, _ = self.read("ours.xlsx", PASSWORD)
        self.assertFailsToOpen(proc, "ours.xlsx", "the encrypted package fails its integrity check")


if __name__ == "__main__":
    korvel_run.KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
