#!/usr/bin/env python3
"""Threads run out (a process limit) while a stage starts its jobs.

Runs the binary as the user nobody with RLIMIT_NPROC a little above the
tasks that user already has, so only some threads can start:
  - a stage of JSON and XML dataflows, every job with ignore_error: the
    started jobs take every thread there is, so the others cannot start.
    Each job either writes every row or fails with 8092; the run ends with
    status 0, not aborted;
  - a stage of delays without ignore_error: the jobs that cannot start fail
    with 8092 and the run ends with status 156.

Needs root, to run as nobody (a root process is not held to RLIMIT_NPROC);
skipped (77) otherwise.

usage: thread_limit.py KORVEL_BINARY
"""
import os
import pwd
import resource
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
JOBS = 40
SPARE_THREADS = 12  # fewer than JOBS, so every thread is taken

ROWS = [{"id": i, "name": f"name {i}"} for i in range(200)]


def dataflow_package():
    parts = []
    for i in range(JOBS):
        kind = "json" if i % 2 == 0 else "xml"
        parts.append(f"""
[[connections]]
id = "out{i}"
type = "csv"
path = "out{i}.csv"
[[jobs]]
id = "flow{i}"
type = "dataflow"
ignore_error = true
source_config = {{ connection_id = "{kind}" }}
destination_config = {{ connection_id = "out{i}", eol = "LF" }}
mapping = [{{ column_source = "id", column_destination = "id" }}]
""")
    stage = ",".join(f"flow{i}" for i in range(JOBS))
    return f"""exec_workflow = "{stage}"
[[connections]]
id = "json"
type = "json"
path = "in.json"
array_key = "rows"
[[connections]]
id = "xml"
type = "xml"
path = "in.xml"
root_name = "rows"
row_name = "row"
""" + "".join(parts)


def delay_package():
    stage = ",".join(f"wait{i}" for i in range(JOBS))
    jobs = "".join(f'[[jobs]]\nid = "wait{i}"\ntype = "delay"\nduration = 1\n'
                   for i in range(JOBS))
    return f'exec_workflow = "{stage}"\n' + jobs


def tasks_of(uid):
    """Threads of every process whose real user is uid: what RLIMIT_NPROC counts."""
    count = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if int(fields["Uid"].split()[0]) == uid:
            count += int(fields["Threads"])
    return count


def run_as(user, korvel, work, package):
    def drop():
        limit = tasks_of(user.pw_uid) + SPARE_THREADS
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return subprocess.run([korvel, "-f", package], cwd=work, preexec_fn=drop,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=50)


def write(work, name, text):
    with open(os.path.join(work, name), "w") as f:
        f.write(text)


def main():
    if os.geteuid() != 0:
        print("skipped: needs root to run as nobody")
        return SKIPPED
    user = pwd.getpwnam("nobody")
    work = tempfile.mkdtemp(prefix="korvel-fault-threads-")
    try:
        os.chmod(work, 0o777)
        # Where the build folder is out of nobody's reach, a copy is not.
        binary = shutil.copy(sys.argv[1], os.path.join(work, "korvel"))
        write(work, "in.json", '{"rows": [' + ",".join(
            f'{{"id": {r["id"]}, "name": "{r["name"]}"}}' for r in ROWS) + "]}")
        write(work, "in.xml", "<rows>" + "".join(
            f'<row><id>{r["id"]}</id><name>{r["name"]}</name></row>' for r in ROWS) + "</rows>")
        write(work, "flows.toml", dataflow_package())
        write(work, "delays.toml", delay_package())
        expected = "".join(f'{r["id"]}\n' for r in ROWS)

        failures = []
        flows = run_as(user, binary, work, "flows.toml")
        out = flows.stdout.decode(errors="replace")
        if flows.returncode != 0:
            failures.append(f"dataflows: exit status {flows.returncode}, expected 0")
        if "error with job ID - cannot start job \"flow" not in out:
            failures.append("dataflows: no job met a thread limit")
        for i in range(JOBS):
            path = os.path.join(work, f"out{i}.csv")
            failed = f'ERROR: code 8092 -> "flow{i}" -> ' in out
            inserted = f'"flow{i}" inserted {len(ROWS)} rows' in out
            whole = os.path.exists(path) and open(path).read() == expected
            if failed == inserted or (inserted and not whole):
                failures.append(f"flow{i}: neither failed with 8092 nor wrote every row")

        delays = run_as(user, binary, work, "delays.toml")
        out_delays = delays.stdout.decode(errors="replace")
        if delays.returncode != 156:
            failures.append(f"delays: exit status {delays.returncode}, expected 156")
        if "error with job ID - cannot start job \"wait" not in out_delays:
            failures.append("delays: no job met a thread limit")

        if failures:
            print("\n".join(failures))
            for name, proc in (("dataflows", flows), ("delays", delays)):
                print(f"--- {name} output\n" + proc.stdout.decode(errors="replace")[-3000:])
                print(f"--- {name} standard error\n" + proc.stderr.decode(errors="replace")[-2000:])
            return 1
        print("ok")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
