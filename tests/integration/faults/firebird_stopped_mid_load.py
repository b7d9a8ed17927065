#!/usr/bin/env python3
"""A Firebird server stopped in the middle of a load.

Loads a large CSV into a private server (one insert per row, committed every 1,000 rows)
and kills the server once rows arrive. Then checks that the run ends promptly
with the row-write code 8015 (status 79) and says so, and that after a
restart every row committed before the stop is still there.
Skipped (status 77) unless KORVEL_TEST_FIREBIRD is set.

usage: firebird_stopped_mid_load.py KORVEL_BINARY REPO_ROOT
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from stopped_mid_load import ROWS, check_run_failed, start_load, wait_while_running, \
    with_private_server

PORT = "53060"
SKIPPED = 77


def main():
    if "KORVEL_TEST_FIREBIRD" not in os.environ:
        print("skipped: KORVEL_TEST_FIREBIRD not set")
        return SKIPPED
    korvel, repo = sys.argv[1], sys.argv[2]
    fb_dir = os.path.join(tempfile.gettempdir(), f"korvel-firebird-{PORT}")
    env = dict(os.environ, KORVEL_FB_PORT=PORT, KORVEL_FB_DIR=fb_dir)
    return with_private_server(repo, "firebird", env, lambda work: run_case(korvel, work, fb_dir))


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
    run = start_load(korvel, work, "load", f"""type = "firebird"
host = "127.0.0.1"
port = {PORT}
username = "SYSDBA"
password = "korvel-test"
database = "korvel"
""", "fault_load", "batch_insert = true")
    seen = 0

    def under_way():
        nonlocal seen
        seen = int(sql("SELECT count(*) FROM fault_load")[0])
        return seen >= 500

    wait_while_running(run, under_way)
    # The server ignores SIGTERM once it serves a database.
    os.kill(server_pid(fb_dir), signal.SIGKILL)
    failures = check_run_failed(run, "load")

    time.sleep(0.5)
    restart(fb_dir)
    stored, low, high = (int(v) for v in sql("SELECT count(*), min(id), max(id) FROM fault_load"))
    if stored < seen or stored >= ROWS or (low, high) != (0, stored - 1):
        failures.append(f"{stored} rows stored (ids {low} to {high}); expected the first rows, "
                        f"at least {seen}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
