#!/usr/bin/env python3
"""A MariaDB server stopped in the middle of a batched load.

Starts a private server (scripts/mariadb-up.sh on its own port and folder, so
the shared test server is untouched), loads a large CSV into it in batches
and stops the server once rows arrive. Then checks that:
  - the run ends promptly with the row-write code 8015 (status 79) and says so;
  - after a restart, the batches committed before the stop are still there,
    as whole batches.
Skipped (status 77) unless KORVEL_TEST_MYSQL is set.

usage: mysql_stopped_mid_load.py KORVEL_BINARY REPO_ROOT
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PORT = "53316"
BATCH = 100
ROWS = 1_000_000
SKIPPED = 77


def main():
    if "KORVEL_TEST_MYSQL" not in os.environ:
        print("skipped: KORVEL_TEST_MYSQL not set")
        return SKIPPED
    korvel, repo = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="korvel-fault-my-")
    my_dir = os.path.join(tempfile.gettempdir(), f"korvel-mariadb-{PORT}")
    env = dict(os.environ, KORVEL_MY_PORT=PORT, KORVEL_MY_DIR=my_dir)
    down = [os.path.join(repo, "scripts", "mariadb-down.sh")]
    try:
        subprocess.run([os.path.join(repo, "scripts", "mariadb-up.sh")], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "in.csv"), "w") as out:
            for i in range(ROWS):
                out.write(f"{i},name {i}\n")
        failures = run_case(korvel, work, my_dir)
        if failures:
            print("\n".join(failures))
            return 1
        print("ok")
        return 0
    finally:
        subprocess.run(down, env=env, stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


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
    package = os.path.join(work, "load.toml")
    with open(package, "w") as out:
        out.write(f"""exec_workflow = "load"
[[connections]]
id = "csv"
type = "csv"
path = "in.csv"
[[connections]]
id = "my"
type = "mysql"
host = "127.0.0.1"
port = {PORT}
username = "korvel"
password = "korvel-test"
database = "korvel"
[[jobs]]
id = "load"
type = "dataflow"
source_config = {{ connection_id = "csv" }}
destination_config = {{ connection_id = "my", table = "fault_batched", batch_insert = true, rows_per_batch = {BATCH} }}
mapping = [{{ column_source = "0", column_destination = "id" }},
           {{ column_source = "1", column_destination = "name" }}]
""")
    run = subprocess.Popen([korvel, "-f", package], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    deadline = time.time() + 60
    seen = 0
    while time.time() < deadline and run.poll() is None:
        seen = int(sql(my_dir, "SELECT count(*) FROM fault_batched"))
        if seen >= 5 * BATCH:
            break
        time.sleep(0.05)
    # A normal shutdown: the server ends the client's connection.
    pid = server_pid(my_dir)
    os.kill(pid, signal.SIGTERM)
    try:
        output, _ = run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        return ["the run did not end after the server stopped"]
    for _ in range(300):
        try:
            os.kill(pid, 0)
            time.sleep(0.1)
        except ProcessLookupError:
            break

    failures = []
    if run.returncode != 8015 & 0xFF:
        failures.append(f"exit status {run.returncode}, expected {8015 & 0xFF}\n{output}")
    if "ERROR: code 8015 -> \"load\" -> error inserting row #" not in output:
        failures.append(f"no row-write error line\n{output}")
    if "inserted" in output:
        failures.append(f"reported rows as inserted\n{output}")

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
