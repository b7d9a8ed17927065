"""Runs the korvel binary on a package written for one test."""
import os
import resource
import signal
import subprocess
import tempfile
import unittest

KORVEL = os.environ.get("KORVEL_BIN", "")


def mapping_toml(columns):
    """columns: [(column_source, column_destination)] or dicts of extra keys."""
    out = []
    for column in columns:
        entry = column if isinstance(column, dict) else {"column_source": column[0],
                                                         "column_destination": column[1]}
        out.append("[[jobs.mapping]]\n" + "".join(f"{k} = {toml(v)}\n" for k, v in entry.items()))
    return "\n".join(out)


def toml(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"') + '"'


def table(values):
    return "{ " + ", ".join(f"{k} = {toml(v)}" for k, v in values.items()) + " }"


def file_size_limit(size):
    """Makes writes past `size` bytes fail with EFBIG in the child."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


def run_dataflow(folder, source, destination, columns, job=None, dest_config=None, fsize=None):
    """source, destination: connection tables (with id "src" and "dst" set here)."""
    connections = []
    for conn_id, conn in (("src", source), ("dst", destination)):
        connections.append("[[connections]]\n" + f'id = "{conn_id}"\n' +
                           "".join(f"{k} = {toml(v)}\n" for k, v in conn.items()))
    config = {"connection_id": "dst"}
    config.update(dest_config or {})
    job_lines = "".join(f"{k} = {toml(v)}\n" for k, v in (job or {}).items())
    package = ('exec_workflow = "load"\n\n' + "\n".join(connections) +
               '\n[[jobs]]\nid = "load"\ntype = "dataflow"\n' + job_lines +
               'source_config = { connection_id = "src" }\n'
               f"destination_config = {table(config)}\n\n" + mapping_toml(columns))
    with open(os.path.join(folder, "pkg.toml"), "w", encoding="utf-8") as f:
        f.write(package)
    return subprocess.run([KORVEL, "-f", "pkg.toml"], cwd=folder, capture_output=True,
                          text=True, timeout=120,
                          preexec_fn=file_size_limit(fsize) if fsize else None)


def exit_status(code):
    return code & 0xFF


class FolderTest(unittest.TestCase):
    """Each test runs in a fresh folder of its own."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="korvel-xlsx-")
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)
