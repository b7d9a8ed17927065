#!/usr/bin/env python3
"""Checks what an operator sees of a run beyond its log lines.

  operator_console.py KORVEL

- Secrets given on the command line are gone from /proc/PID/cmdline while
  the run goes on.
- On a terminal a status line shows the running dataflow and is erased
  before every regular line and at the end; piped, there is none.
- --progress N prints plain progress lines to the console and the log.
- --log-format json writes the log file as one JSON object a line.
"""
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import time

PACKAGE = """exec_workflow = "pause"
[[jobs]]
id = "pause"
type = "delay"
custom_duration = "3s"
"""


# A dataflow slowed by a 100 ms pause per row, so reports have time to run.
SLOW_DATAFLOW = """exec_workflow = "load"
[log]
enable = true
file_path = "run.log"
[[connections]]
id = "in"
type = "csv"
path = "in.csv"
[[connections]]
id = "out"
type = "csv"
path = "out.csv"
[[jobs]]
id = "load"
name = "slow load"
type = "dataflow"
source_config = { connection_id = "in" }
destination_config = { connection_id = "out" }
foreach_row = { exec_workflow = "pause" }
mapping = [{ column_source = "0", column_destination = "n" }]
[[jobs]]
id = "pause"
type = "delay"
custom_duration = "100ms"
"""

ERASE = b"\r\x1b[K"
LOG_LINE = re.compile(rb"^(\x1b\[\d+m)*\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")


def write_slow_package(folder, rows):
    with open(os.path.join(folder, "pkg.toml"), "w") as f:
        f.write(SLOW_DATAFLOW)
    with open(os.path.join(folder, "in.csv"), "w") as f:
        f.write("".join(f"{i}\n" for i in range(rows)))


def run_on_terminal(args, folder):
    """Runs with standard output and error on one pseudo-terminal."""
    controller, terminal = pty.openpty()
    proc = subprocess.Popen(args, cwd=folder, stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal)
    os.close(terminal)
    chunks = []
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(controller)
    proc.wait(timeout=60)
    return proc.returncode, b"".join(chunks).replace(b"\r\n", b"\n")


def check_status_line(korvel, folder):
    write_slow_package(folder, 8)
    code, output = run_on_terminal([korvel, "-f", "pkg.toml"], folder)
    failures = []
    if code != 0:
        failures.append(f"the terminal run failed with {code}: {output!r}")
    if ERASE + b"slow load " not in output or b" read " not in output:
        failures.append(f"no status line was drawn: {output!r}")
    # What the terminal keeps of each line: the text after its last erase.
    kept = [line.rsplit(ERASE, 1)[-1] for line in output.split(b"\n")]
    header_end = kept.index(b"") if b"" in kept else 0
    for line in kept[header_end + 1:]:
        if line and not LOG_LINE.match(line):
            failures.append(f"a status line was left on the screen: {line!r}")
    if not output.endswith(ERASE) and not kept[-1] == b"":
        failures.append(f"the status line was not erased at the end: {output[-200:]!r}")
    with open(os.path.join(folder, "run.log"), "rb") as f:
        if b"\x1b" in f.read():
            failures.append("the status line reached the log file")
    piped = subprocess.run([korvel, "-f", "pkg.toml"], cwd=folder, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
    if b"\x1b[K" in piped.stdout + piped.stderr:
        failures.append("a status line was drawn into a pipe")
    return failures


def check_progress_lines(korvel, folder):
    write_slow_package(folder, 25)
    done = subprocess.run([korvel, "-f", "pkg.toml", "--progress", "1"], cwd=folder, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    line = re.compile(rb'^\S+ \S+ INFO: "slow load" (\d+) rows, (\d+) rows/s$', re.M)
    failures = []
    console = line.findall(done.stdout)
    with open(os.path.join(folder, "run.log"), "rb") as f:
        logged = line.findall(f.read())
    if done.returncode != 0 or len(console) < 2 or len(logged) < 2:
        failures.append(f"expected progress lines on the console and in the log: {done.stdout!r}")
    elif [int(rows) for rows, _ in console] != sorted(int(rows) for rows, _ in console):
        failures.append(f"progress went backwards: {console}")
    return failures


def check_json_log(korvel, folder, examples):
    for name in os.listdir(examples):
        shutil.copy(os.path.join(examples, name), folder)
    with open(os.path.join(folder, "hello.toml"), "a") as f:
        f.write('\n[log]\nenable = true\nfile_path = "run.json"\n')
    done = subprocess.run([korvel, "-f", "hello.toml", "--log-format", "json"], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    failures = []
    if done.returncode != 0:
        return [f"the example run failed: {done.stdout!r}"]
    with open(os.path.join(folder, "run.json"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    records = []
    for text in lines:
        try:
            records.append(json.loads(text))
        except ValueError as error:
            failures.append(f"not a JSON line ({error}): {text!r}")
    stamp = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
    for record in records:
        if not stamp.match(record.get("time", "")) or record.get("level") not in ("info", "warning", "error"):
            failures.append(f"bad time or level: {record}")
    counts = [r for r in records if "counts" in r]
    if {"job": "people to sqlite", "counts": {"inserted": 2}} not in [
            {"job": r.get("job"), "counts": r["counts"]} for r in counts]:
        failures.append(f"the count line of the load is missing: {counts}")
    if not any(r.get("message", "").startswith("INFO: Package finished in") for r in records):
        failures.append("the last line is missing")
    return failures


def encrypt(korvel, folder):
    """Encrypts pkg.toml in place and returns its run password."""
    done = subprocess.run([korvel, "-en", "-f", "pkg.toml"], cwd=folder, input=b"owner-passphrase-1\nowner-passphrase-1\n",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, check=True)
    found = re.search(rb"Password to execute: (\S+)", done.stdout)
    assert found, done.stdout
    return found.group(1).decode()


def check_secrets_wiped(korvel, folder):
    with open(os.path.join(folder, "pkg.toml"), "w") as f:
        f.write(PACKAGE)
    run_password = encrypt(korvel, folder)
    args = [korvel, "-f", "pkg.toml", "-p", run_password, "-v", "api_SECRET=top-secret-value",
            "-v", "user=visible-value"]
    proc = subprocess.Popen(args, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 20
        cmdline = b""
        while time.monotonic() < deadline and proc.poll() is None:
            with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
                seen = f.read()
            cmdline = seen or cmdline  # empty once the process has ended
            if b"***" in cmdline:
                break
            time.sleep(0.02)
        shown = cmdline.split(b"\0")
        failures = []
        if run_password.encode() in cmdline or b"top-secret-value" in cmdline:
            failures.append(f"a secret is still in the command line: {shown}")
        if b"-p\0***\0" not in cmdline or b"api_SECRET=***\0" not in cmdline:
            failures.append(f"the secrets were not replaced by ***: {shown}")
        if b"user=visible-value" not in cmdline:
            failures.append(f"an ordinary variable was wiped: {shown}")
    finally:
        out, _ = proc.communicate(timeout=30)
    if proc.returncode != 0:
        failures.append(f"the run failed with {proc.returncode}: {out.decode(errors='replace')}")
    return failures


def main():
    korvel = os.path.abspath(sys.argv[1])
    examples = os.path.abspath(sys.argv[2])
    failures = []
    checks = [
        ("secrets", lambda folder: check_secrets_wiped(korvel, folder)),
        ("status line", lambda folder: check_status_line(korvel, folder)),
        ("progress", lambda folder: check_progress_lines(korvel, folder)),
        ("json log", lambda folder: check_json_log(korvel, folder, examples)),
    ]
    for name, check in checks:
        folder = tempfile.mkdtemp(prefix="korvel-console-")
        try:
            failures += [f"{name}: {failure}" for failure in check(folder)]
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
