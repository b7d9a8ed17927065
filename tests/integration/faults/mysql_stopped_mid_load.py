#!/usr/bin/env python3
"""A MariaDB server stopped in the middle of a batched load.

Loads a large CSV into a private server in batches and stops the server once
rows arrive. Then checks that the run ends promptly with the row-write code
8015 (status 79) and says so, and that after a restart the batches committed
before the stop are still there, as whole batches.
Skipped (status 77) unless KORVEL_TEST_MYSQL is set.

usage: mysql_stopped_mid_load.py KORVEL_BINARY REPO_ROOT
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from stopped_mid_load import ROWS, check_run_failed, start_load, wait_while_running, \
    with_private_server

PORT = "53316"
BATCH = 100
SKIPPED = 77


def main():
    if "KORVEL_TEST_MYSQL" not in os.environ:
        print("skipped: KORVEL_TEST_MYSQL not set")
        return SKIPPED
    korvel, repo = sys.argv[1], sys.argv[2]
    my_dir = os.path.join(tempfile.gettempdir(), f"korvel-mariadb-{PORT}")
    env = dict(os.environ, KORVEL_MY_PORT=PORT, KORVEL_MY_DIR=my_dir)
    return with_private_server(repo, "mariadb", env, lambda work: run_case(korvel, work, my_dir))


def sql(my_dir, statement):
    result = subprocess.run(
        ["mariadb", "--no-defaults", f"--socket={my_dir}/server.sock", "-uroot", "-N", "-B",
         "korvel", "-e", statement], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    return result.stdout.strip()


def server_pid(my_dir):
    with open(os.path.join(my_dir, "server.pid")) as f:
        return int(f.read().strip())


def restart(my_dir):
    """Starts the stopped server again on its data folder."""
    user = ["--user=mysql"] if os.getuid() == 0 else []
    subprocess.Popen(["/usr/sbin/mariadbd", "--no-defaults", *user, f"--datadir={my_dir}/data",
                      f"--port={PORT}", "--bind-address=127.0.0.1",
                      f"--socket={my_dir}/server.sock", f"--pid-file={my_dir}/server.pid",
                      f"--log-error={my_dir}/restart.err"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        try:
            sql(my_dir, "SELECT 1")
            return
        except RuntimeError:
            time.sleep(0.1)
    raise RuntimeError("the server did not come back")


def run_case(korvel, work, my_dir):
    sql(my_dir, "CREATE TABLE fault_batched (id BIGINT, name VARCHAR(40))")
    run = start_load(korvel, work, "load", f"""type = "mysql"
host = "127.0.0.1"
port = {PORT}
username = "korvel"
password = "korvel-test"
database = "korvel"
""", "fault_batched", f"batch_insert = true, rows_per_batch = {BATCH}")
    seen = 0

    def under_way():
        nonlocal seen
        seen = int(sql(my_dir, "SELECT count(*) FROM fault_batched"))
        return seen >= 5 * BATCH

    wait_while_running(run, under_way)
    # A normal shutdown: the server ends the client's connection.
    pid = server_pid(my_dir)
    os.kill(pid, signal.SIGTERM)
    failures = check_run_failed(run, "batched")
    for _ in range(300):
        try:
            os.kill(pid, 0)
            time.sleep(0.1)
        except ProcessLookupError:
            break

    restart(my_dir)
    stored = int(sql(my_dir, "SELECT count(*) FROM fault_batched"))
    if stored < seen or stored % BATCH != 0 or stored >= ROWS:
        failures.append(f"{stored} rows stored; expected whole batches, at least {seen}")
    ids = sql(my_dir, "SELECT min(id), max(id), count(DISTINCT id) FROM fault_batched")
    if ids.split() != ["0", str(stored - 1), str(stored)]:
        failures.append(f"stored ids {ids} are not the first {stored} rows")
    return failures


if __name__ == "__main__":
    sys.exit(main())
