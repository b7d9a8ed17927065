"""Helpers of the peer tests: packages of one connection and some jobs, run
by the korvel binary in a scratch folder, with their exit codes and output.

The peers come from scripts/file-peers-up.sh; a test runs only when
KORVEL_TEST_FILE_PEERS is set and otherwise reports itself skipped (77).
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

SKIPPED = 77
PEERS_DIR = os.environ.get("KORVEL_FILE_PEERS_DIR",
                           os.path.join(tempfile.gettempdir(), "korvel-file-peers"))


BIG_MB = int(os.environ.get("KORVEL_TEST_BIG_MB", "1024"))


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return json.dumps(value)  # a JSON string is a valid TOML basic string


def table(name, fields):
    lines = [f"[[{name}]]"] + [f"{k} = {toml_value(v)}" for k, v in fields.items()]
    return "\n".join(lines) + "\n"


def exit_status(code):
    return code & 0xFF


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def write_big_file(path):
    """KORVEL_TEST_BIG_MB (default 1024) MiB of random bytes, no two MiB alike."""
    with open(path, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(BIG_MB):
            f.write(block[i % 256:] + block[:i % 256])


def tree(root):
    found = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        prefix = "" if rel == "." else rel + "/"
        found += [prefix + d + "/" for d in dirs] + [prefix + f for f in files]
    return sorted(found)


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content)


class Run:
    def __init__(self, status, stdout, peak_kib):
        self.status = status
        self.stdout = stdout
        self.peak_kib = peak_kib  # the process's peak resident memory


class PeerTest(unittest.TestCase):
    """Each test gets a scratch folder; `korvel(jobs)` runs them in order."""
    korvel_binary = None
    connection = None  # the [[connections]] fields, id "peer"

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="korvel-peer-")
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def korvel(self, *jobs, connection=None, variables=()):
        """Runs the jobs one stage after another; returns the Run."""
        text = 'exec_workflow = "{}"\n'.format(":".join(j["id"] for j in jobs))
        for var in variables:
            text += table("variables", var)
        text += table("connections", dict(id="peer", **(connection or self.connection)))
        for job in jobs:
            text += table("jobs", dict(job, connection_id=job.get("connection_id", "peer")))
        package = self.path("pkg.toml")
        write(package, text)
        output = self.path("stdout.txt")
        with open(output, "wb") as out:
            proc = subprocess.Popen([self.korvel_binary, "-f", package], cwd=self.dir,
                                    stdout=out, stderr=subprocess.STDOUT)
            limit = threading.Timer(600, proc.kill)
            limit.start()
            # wait4 rather than wait: it reports the child's peak memory.
            _, status, usage = os.wait4(proc.pid, 0)
            limit.cancel()
            proc.returncode = os.waitstatus_to_exitcode(status)
        with open(output, encoding="utf-8", errors="replace") as f:
            return Run(proc.returncode, f.read(), usage.ru_maxrss)

    def assertSucceeded(self, run):
        self.assertEqual(run.status, 0, run.stdout)

    def assertFailed(self, run, code, text=""):
        self.assertEqual(run.status, exit_status(code), run.stdout)
        self.assertIn(f"ERROR: code {code} -> ", run.stdout)
        self.assertIn(text, run.stdout)


def main(test_class, env_names=("KORVEL_TEST_FILE_PEERS",)):
    if not all(os.environ.get(name) for name in env_names):
        print(f"skipped: set {' and '.join(env_names)} with scripts/file-peers-up.sh running")
        sys.exit(SKIPPED)
    test_class.korvel_binary = os.path.abspath(sys.argv[1])
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    result = program.result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
