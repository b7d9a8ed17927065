#!/usr/bin/env python3
"""A PostgreSQL server stopped in the middle of a load.

Loads a large CSV into a private server and stops the server with an
immediate shutdown once rows arrive. Then checks that:
  - the run ends promptly with the row-write code 8015 (status 79) and says so;
  - after a restart, every batch committed before the stop is still there, as
    whole batches, for the batched load;
  - nothing of a bulk load (one transaction) is stored.

usage: pg_stopped_mid_load.py KORVEL_BINARY REPO_ROOT
"""
import os
import subprocess
import sys
import tempfile
import time

from stopped_mid_load import ROWS, check_run_failed, start_load, wait_while_running, \
    with_private_server

PORT = "55439"
BATCH = 100


def main():
    korvel, repo = sys.argv[1], sys.argv[2]
    # The server's folder lies outside the private work folder, which its
    # account could not enter.
    pg_dir = os.path.join(tempfile.gettempdir(), f"korvel-pg-{PORT}")
    env = dict(os.environ, KORVEL_PG_PORT=PORT, KORVEL_PG_DIR=pg_dir)
    server = Server(env, pg_dir)

    def load(work):
        failures = []
        for mode, options in (("batched", f"batch_insert = true, rows_per_batch = {BATCH}"),
                              ("bulk", "bulk_copy = true")):
            failures += run_case(korvel, work, server, mode, options)
        return failures

    return with_private_server(repo, "pg", env, load)


class Server:
    """The private server: SQL through psql, stop and start through pg_ctl on
    the same data folder (pg-up.sh would begin a new one)."""

    def __init__(self, env, pg_dir):
        self.env = dict(env, PGPASSWORD="korvel-test")
        self.pg_dir = pg_dir
        as_postgres = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
        self.pg_ctl = as_postgres + ["/usr/lib/postgresql/15/bin/pg_ctl", "-D",
                                     os.path.join(pg_dir, "data")]

    def sql(self, statement):
        result = subprocess.run(
            ["psql", "-X", "-qtA", "-h", "127.0.0.1", "-p", PORT, "-U", "korvel", "-d",
             "korvel", "-c", statement], env=self.env, capture_output=True, text=True,
            timeout=30)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        return result.stdout.strip()

    def stop(self):
        subprocess.run(self.pg_ctl + ["-m", "immediate", "-w", "stop"],
                       stdout=subprocess.DEVNULL, check=True)

    def start(self):
        subprocess.run(self.pg_ctl + [
            "-w", "-l", os.path.join(self.pg_dir, "restart.log"), "-o",
            f"-p {PORT} -k {self.pg_dir} -c listen_addresses=127.0.0.1", "start"],
                       stdout=subprocess.DEVNULL, check=True)


def run_case(korvel, work, server, mode, options):
    table = f"fault_{mode}"
    server.sql(f"DROP TABLE IF EXISTS {table}; CREATE TABLE {table} (id INT8, name TEXT)")
    run = start_load(korvel, work, mode, f"""type = "pgsql"
host = "127.0.0.1"
port = {PORT}
username = "korvel"
password = "korvel-test"
database = "korvel"
""", table, options)

    # Stop the server once the load is under way: committed rows for the
    # batched load, a running COPY for the bulk load.
    def under_way():
        if mode == "batched":
            return int(server.sql(f"SELECT count(*) FROM {table}")) >= 5 * BATCH
        if server.sql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY%'") != "0":
            time.sleep(0.3)
            return True
        return False

    wait_while_running(run, under_way)
    server.stop()
    failures = check_run_failed(run, mode)

    server.start()
    stored = int(server.sql(f"SELECT count(*) FROM {table}"))
    if mode == "batched":
        if stored < 5 * BATCH or stored % BATCH != 0 or stored >= ROWS:
            failures.append(f"batched: {stored} rows stored; expected whole batches, "
                            f"at least {5 * BATCH}")
        ids = server.sql(f"SELECT min(id), max(id), count(DISTINCT id) FROM {table}")
        if ids != f"0|{stored - 1}|{stored}":
            failures.append(f"batched: stored ids {ids} are not the first {stored} rows")
    elif stored != 0:
        failures.append(f"bulk: {stored} rows stored from an uncommitted bulk load")
    return failures


if __name__ == "__main__":
    sys.exit(main())
