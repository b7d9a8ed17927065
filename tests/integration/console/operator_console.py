#!/usr/bin/env python3
"""Checks what an operator sees of a run beyond its log lines.

  operator_console.py KORVEL

- Secrets given on the command line are gone from /proc/PID/cmdline while
  the run goes on.
"""
import os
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


def encrypt(korvel, folder):
    """Encrypts pkg.toml in place and returns its run password."""
    done = subprocess.run([korvel, "-en", "-f", "pkg.toml"], cwd=folder, input=b"owner-pass\nowner-pass\n",
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, check=True)
    found = re.search(rb"Password to execute: (\S+)", done.stdout)
    assert found, done.stdout
    return found.group(1).decode()


def check_secrets_wiped(korvel, folder):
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
    folder = tempfile.mkdtemp(prefix="korvel-console-")
    try:
        with open(os.path.join(folder, "pkg.toml"), "w") as f:
            f.write(PACKAGE)
        failures = check_secrets_wiped(korvel, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
