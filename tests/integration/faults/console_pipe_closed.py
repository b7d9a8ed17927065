#!/usr/bin/env python3
"""The console pipe closes while the run goes on (a log collector that goes
away, "| head").

Runs the binary with standard output on a pipe whose reading end is closed
before the run starts. Then checks that:
  - the run ends with status 0, not killed by SIGPIPE;
  - both stages ran, so the second stage's file holds every row;
  - the log file names the console failure once.

usage: console_pipe_closed.py KORVEL_BINARY
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROWS = 20_000

PACKAGE = """
exec_workflow = "first:second"
[log]
enable = true
file_path = "run.log"
[[connections]]
id = "src"
type = "csv"
path = "in.csv"
[[connections]]
id = "one"
type = "csv"
path = "one.csv"
[[connections]]
id = "two"
type = "csv"
path = "two.csv"
[[jobs]]
id = "first"
type = "dataflow"
source_config = { connection_id = "src" }
destination_config = { connection_id = "one", eol = "LF" }
mapping = [{ column_source = "0", column_destination = "id" }]
[[jobs]]
id = "second"
type = "dataflow"
source_config = { connection_id = "src" }
destination_config = { connection_id = "two", eol = "LF" }
mapping = [{ column_source = "0", column_destination = "id" }]
"""


def read(work, name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


def main():
    korvel = sys.argv[1]
    work = tempfile.mkdtemp(prefix="korvel-fault-pipe-")
    try:
        rows = "".join(f"{i}\n" for i in range(ROWS))
        with open(os.path.join(work, "in.csv"), "w") as f:
            f.write(rows)
        with open(os.path.join(work, "pkg.toml"), "w") as f:
            f.write(PACKAGE)
        reading, writing = os.pipe()
        os.close(reading)
        # subprocess gives the child the default action for SIGPIPE, as a shell does.
        proc = subprocess.run([korvel, "-f", "pkg.toml"], cwd=work, stdout=writing,
                              stderr=subprocess.PIPE, timeout=50)
        os.close(writing)
        failures = []
        if proc.returncode != 0:
            failures.append(f"exit status {proc.returncode}, expected 0")
        failures += [] if read(work, "two.csv") == rows else ["two.csv does not hold every row"]
        log = read(work, "run.log") or ""
        warning = "WARNING: console output stopped - write standard output: broken pipe\n"
        if log.count(warning) != 1:
            failures.append(f"the log names the console failure {log.count(warning)} times")
        if "\"second\" inserted 20000 rows" not in log:
            failures.append("the log lacks the second stage's count")
        if failures:
            print("\n".join(failures))
            print("--- log\n" + log)
            print("--- standard error\n" + proc.stderr.decode(errors="replace"))
            return 1
        print("ok")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
