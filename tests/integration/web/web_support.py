"""What the HTTP, SOAP and mail tests share: running the binary on a package
against the peers of scripts/web-peers-up.sh.

The tests need those peers; they are skipped (exit status 77) unless
KORVEL_TEST_WEB is set.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PEERS_DIR = os.environ.get("KORVEL_WEB_DIR",
                           os.path.join(os.environ.get("TMPDIR", "/tmp"), "korvel-web"))
CERT = os.path.join(PEERS_DIR, "tls", "cert.pem")
KORVEL = None


class Run:
    def __init__(self, status, output, folder, seconds):
        self.status, self.output, self.folder, self.seconds = status, output, folder, seconds

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name, mode="r"):
        with open(self.path(name), mode) as handle:
            return handle.read()

    def job_seconds(self):
        """The elapsed time of the job's "finished in" line."""
        found = re.search(r"finished in (?:(\d+)m)?([0-9.]+)(ms|µs|ns|s)$", self.output, re.M)
        if not found:
            raise AssertionError("no elapsed-time line in:\n" + self.output)
        scale = {"s": 1, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}[found.group(3)]
        return int(found.group(1) or 0) * 60 + float(found.group(2)) * scale

    def error(self):
        """The code and text of the job's ERROR line, or None."""
        found = re.search(r"ERROR: code (\d+) -> \"[^\"]*\" -> (.*)$", self.output, re.M)
        return (int(found.group(1)), found.group(2)) if found else None


class WebTestCase(unittest.TestCase):
    def run_package(self, package, files=None, env=None, timeout=120, ca=True):
        """Runs the binary on `package` (TOML) in a fresh folder holding `files`."""
        self.folder = tempfile.mkdtemp(prefix="korvel-web-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        with open(os.path.join(self.folder, "pkg.toml"), "w") as out:
            out.write(package)
        for name, content in (files or {}).items():
            with open(os.path.join(self.folder, name), "wb") as out:
                out.write(content if isinstance(content, bytes) else content.encode())
        environment = dict(os.environ, **(env or {}))
        if ca:
            environment["SSL_CERT_FILE"] = CERT
        else:
            environment.pop("SSL_CERT_FILE", None)
        started = time.monotonic()
        done = subprocess.run([KORVEL, "-f", "pkg.toml"], cwd=self.folder, env=environment,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return Run(done.returncode, done.stdout.decode("utf-8", "replace"), self.folder,
                   time.monotonic() - started)

    def assertFails(self, run, code, text=None):
        self.assertEqual(run.error() and run.error()[0], code, run.output)
        self.assertEqual(run.status, code & 0xFF, run.output)
        if text is not None:
            self.assertIn(text, run.error()[1])

    def assertSucceeds(self, run):
        self.assertEqual(run.status, 0, run.output)


def toml_text(value):
    """A TOML basic string."""
    escaped = value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r")
    return f'"{escaped}"'


def main():
    global KORVEL
    if not os.environ.get("KORVEL_TEST_WEB"):
        print("KORVEL_TEST_WEB not set: skipped")
        sys.exit(77)
    KORVEL = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
