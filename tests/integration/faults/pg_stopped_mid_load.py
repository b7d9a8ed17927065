#!/usr/bin/env python3
"""A PostgreSQL server stopped in the middle of a load.

Starts a private server (scripts/pg-up.sh on its own port and folder, so the
shared test server is untouched), loads a large CSV into it and stops the
server with an immediate shutdown once rows arrive. Then checks that:
  - the run ends promptly with the row-write code 8015 (status 79) and says so;
  - after a restart, every batch committed before the stop is still there, as
    whole batches, for the batched load;
  - nothing of a bulk load (one transaction) is stored.

usage: pg_stopped_mid_load.py KORVEL_BINARY REPO_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

PORT = "55439"
BATCH = 100
ROWS = 1_000_000


def main():
    korvel, repo = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="korvel-fault-pg-")
    # The server's folder lies outside the private work folder, which its
    # account could not enter.
    pg_dir = os.path.join(tempfile.gettempdir(), f"korvel-pg-{PORT}")
    env = dict(os.environ, KORVEL_PG_PORT=PORT, KORVEL_PG_DIR=pg_dir)
    up = [os.path.join(repo, "scripts", "pg-up.sh")]
    down = [os.path.join(repo, "scripts", "pg-down.sh")]
    pg_ctl = ["/usr/lib/postgresql/15/bin/pg_ctl", "-D", os.path.join(pg_dir, "data")]
    as_postgres = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
    try:
        subprocess.run(up, env=env, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "in.csv"), "w") as out:
            for i in range(ROWS):
                out.write(f"{i},name {i}\n")
        failures = []
        for mode, options in (("batched", f"batch_insert = true, rows_per_batch = {BATCH}"),
                              ("bulk", "bulk_copy = true")):
            failures += run_case(korvel, work, env, up, pg_ctl, as_postgres, mode, options)
        if failures:
            print("\n".join(failures))
            return 1
        print("ok")
        return 0
    finally:
        subprocess.run(down, env=env, stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


def psql(env, sql):
    result = subprocess.run(
        ["psql", "-X", "-qtA", "-h", "127.0.0.1", "-p", PORT, "-U", "korvel", "-d", "korvel",
         "-c", sql],
        env=dict(env, PGPASSWORD="korvel-test"), capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError(result.stderr)
    return result.stdout.strip()


def run_case(korvel, work, env, up, pg_ctl, as_postgres, mode, options):
    failures = []
    table = f"fault_{mode}"
    psql(env, f"DROP TABLE IF EXISTS {table}; CREATE TABLE {table} (id INT8, name TEXT)")
    package = os.path.join(work, f"{mode}.toml")
    with open(package, "w") as out:
        out.write(f"""exec_workflow = "load"
[[connections]]
id = "csv"
type = "csv"
path = "in.csv"
[[connections]]
id = "pg"
type = "pgsql"
host = "127.0.0.1"
port = {PORT}
username = "korvel"
password = "korvel-test"
database = "korvel"
[[jobs]]
id = "load"
type = "dataflow"
source_config = {{ connection_id = "csv" }}
destination_config = {{ connection_id = "pg", table = "{table}", {options} }}
mapping = [{{ column_source = "0", column_destination = "id" }},
           {{ column_source = "1", column_destination = "name" }}]
""")
    run = subprocess.Popen([korvel, "-f", package], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    # Stop the server once the load is under way: committed rows for the
    # batched load, a running COPY for the bulk load.
    deadline = time.time() + 60
    while time.time() < deadline and run.poll() is None:
        if mode == "batched":
            if int(psql(env, f"SELECT count(*) FROM {table}")) >= 5 * BATCH:
                break
        elif psql(env, "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY%'") != "0":
            time.sleep(0.3)
            break
        time.sleep(0.05)
    subprocess.run(as_postgres + pg_ctl + ["-m", "immediate", "-w", "stop"],
                   stdout=subprocess.DEVNULL, check=True)
    try:
        output, _ = run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        return [f"{mode}: the run did not end after the server stopped"]

    if run.returncode != 8015 & 0xFF:
        failures.append(f"{mode}: exit status {run.returncode}, expected {8015 & 0xFF}\n{output}")
    if "ERROR: code 8015 -> \"load\" -> error inserting row #" not in output:
        failures.append(f"{mode}: no row-write error line\n{output}")
    if "inserted" in output:
        failures.append(f"{mode}: reported rows as inserted\n{output}")

    # Start the same data folder again (pg-up.sh would begin a new one).
    subprocess.run(as_postgres + pg_ctl + [
        "-w", "-l", os.path.join(os.path.dirname(pg_ctl[-1]), "restart.log"), "-o",
        f"-p {PORT} -k {os.path.dirname(pg_ctl[-1])} -c listen_addresses=127.0.0.1", "start"],
                   stdout=subprocess.DEVNULL, check=True)
    stored = int(psql(env, f"SELECT count(*) FROM {table}"))
    if mode == "batched":
        if stored < 5 * BATCH or stored % BATCH != 0 or stored >= ROWS:
            failures.append(f"batched: {stored} rows stored; expected whole batches, "
                            f"at least {5 * BATCH}")
        ids = psql(env, f"SELECT min(id), max(id), count(DISTINCT id) FROM {table}")
        if ids != f"0|{stored - 1}|{stored}":
            failures.append(f"batched: stored ids {ids} are not the first {stored} rows")
    elif stored != 0:
        failures.append(f"bulk: {stored} rows stored from an uncommitted bulk load")
    return failures


if __name__ == "__main__":
    sys.exit(main())
