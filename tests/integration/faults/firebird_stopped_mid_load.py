#!/usr/bin/env python3
"""A Firebird server stopped in the middle of a load.

Starts a private server (scripts/firebird-up.sh on its own port and folder,
so the shared test server is untouched), loads a large CSV into it (one
insert per row, each committed) and kills the server once rows arrive. Then
checks that:
  - the run ends promptly with the row-write code 8015 (status 79) and says so;
  - after a restart, every row committed before the stop is still there.
Skipped (status 77) unless KORVEL_TEST_FIREBIRD is set.

usage: firebird_stopped_mid_load.py KORVEL_BINARY REPO_ROOT
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PORT = "53060"
ROWS = 1_000_000
SKIPPED = 77


def main():
    if "KORVEL_TEST_FIREBIRD" not in os.environ:
        print("skipped: KORVEL_TEST_FIREBIRD not set")
        return SKIPPED
    korvel, repo = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="korvel-fault-fb-")
    fb_dir = os.path.join(tempfile.gettempdir(), f"korvel-firebird-{PORT}")
    env = dict(os.environ, KORVEL_FB_PORT=PORT, KORVEL_FB_DIR=fb_dir)
    try:
        subprocess.run([os.path.join(repo, "scripts", "firebird-up.sh")], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "in.csv"), "w") as out:
            for i in range(ROWS):
                out.write(f"{i},name {i}\n")
        failures = run_case(korvel, work, fb_dir)
        if failures:
            print("\n".join(failures))
            return 1
        print("ok")
        return 0
    finally:
        subprocess.run([os.path.join(repo, "scripts", "firebird-down.sh")], env=env,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


def sql(statement):
    result = subprocess.run(
        ["isql-fb", "-q", "-user", "SYSDBA", "-password", "korvel-test",
         f"inet://127.0.0.1:{PORT}/korvel"],
        input=f"SET HEADING OFF;\n{statement};\n", capture_output=True, text=True, timeout=30)
    if result.returncode != 0 or "Statement failed" in result.stderr:
        raise RuntimeError(result.stderr)
    return result.stdout.split()


def as_server_user():
    return ["runuser", "-u", "firebird", "--"] if os.getuid() == 0 else []


def server_pid(fb_dir):
    with open(os.path.join(fb_dir, "server.pid")) as f:
        return int(f.read().strip())


def restart(fb_dir):
    """Starts the killed server again on the same folder."""
    subprocess.Popen(as_server_user() + [
        "env", f"FIREBIRD={fb_dir}", f"FIREBIRD_LOCK={fb_dir}/lock", "sh", "-c",
        f"echo $$ > '{fb_dir}/server.pid'; exec /usr/sbin/firebird"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            sql("SELECT 1 FROM RDB$DATABASE")
            return
        except RuntimeError:
            time.sleep(0.1)
    raise RuntimeError("the server did not come back")


def run_case(korvel, work, fb_dir):
    sql("CREATE TABLE fault_load (id BIGINT, name VARCHAR(40))")
    package = os.path.join(work, "load.toml")
    with open(package, "w") as out:
        out.write(f"""exec_workflow = "load"
[[connections]]
id = "csv"
type = "csv"
path = "in.csv"
[[connections]]
id = "fb"
type = "firebird"
host = "127.0.0.1"
port = {PORT}
username = "SYSDBA"
password = "korvel-test"
database = "korvel"
[[jobs]]
id = "load"
type = "dataflow"
source_config = {{ connection_id = "csv" }}
destination_config = {{ connection_id = "fb", table = "fault_load", batch_insert = true }}
mapping = [{{ column_source = "0", column_destination = "id" }},
           {{ column_source = "1", column_destination = "name" }}]
""")
    run = subprocess.Popen([korvel, "-f", package], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    deadline = time.time() + 60
    seen = 0
    while time.time() < deadline and run.poll() is None:
        seen = int(sql("SELECT count(*) FROM fault_load")[0])
        if seen >= 500:
            break
        time.sleep(0.05)
    # The server ignores SIGTERM once it serves a database.
    os.kill(server_pid(fb_dir), signal.SIGKILL)
    try:
        output, _ = run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        return ["the run did not end after the server stopped"]

    failures = []
    if run.returncode != 8015 & 0xFF:
        failures.append(f"exit status {run.returncode}, expected {8015 & 0xFF}\n{output}")
    if "ERROR: code 8015 -> \"load\" -> error inserting row #" not in output:
        failures.append(f"no row-write error line\n{output}")
    if "inserted" in output:
        failures.append(f"reported rows as inserted\n{output}")

    time.sleep(0.5)
    restart(fb_dir)
    stored, low, high = (int(v) for v in sql("SELECT count(*), min(id), max(id) FROM fault_load"))
    if stored < seen or stored >= ROWS or (low, high) != (0, stored - 1):
        failures.append(f"{stored} rows stored (ids {low} to {high}); expected the first rows, "
                        f"at least {seen}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
