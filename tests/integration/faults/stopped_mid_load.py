"""What the tests of a database server stopped in the middle of a load share.

Each test starts a private server on its own port and folder (so the shared
test server is untouched), loads a large CSV of `id,name` rows into one
table, stops the server once rows arrive and checks how the run ended; what
it finds stored after a restart is its own business.
"""
import os
import shutil
import subprocess
import tempfile
import time

ROWS = 1_000_000
WRITE_FAILED = 8015


def with_private_server(repo, server, env, load):
    """Starts scripts/<server>-up.sh with `env` (its own port and folder),
    writes in.csv into a fresh work folder, runs `load(work)` for its list of
    failures and reports them; stops the server and removes the folder at
    the end whatever happened. Returns the exit status."""
    work = tempfile.mkdtemp(prefix=f"korvel-fault-{server}-")
    try:
        subprocess.run([os.path.join(repo, "scripts", f"{server}-up.sh")], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        write_rows(work)
        return report(load(work))
    finally:
        subprocess.run([os.path.join(repo, "scripts", f"{server}-down.sh")], env=env,
                       stdout=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


def write_rows(work):
    with open(os.path.join(work, "in.csv"), "w") as out:
        for i in range(ROWS):
            out.write(f"{i},name {i}\n")


def start_load(korvel, work, name, connection, table, options):
    """Starts korvel loading in.csv into `table` through the connection whose
    TOML keys (besides `id`) are `connection`."""
    package = os.path.join(work, f"{name}.toml")
    with open(package, "w") as out:
        out.write(f"""exec_workflow = "load"
[[connections]]
id = "csv"
type = "csv"
path = "in.csv"
[[connections]]
id = "db"
{connection}
[[jobs]]
id = "load"
type = "dataflow"
source_config = {{ connection_id = "csv" }}
destination_config = {{ connection_id = "db", table = "{table}", {options} }}
mapping = [{{ column_source = "0", column_destination = "id" }},
           {{ column_source = "1", column_destination = "name" }}]
""")
    return subprocess.Popen([korvel, "-f", package], cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


def wait_while_running(run, under_way, seconds=60):
    """Polls `under_way()` until it is true, the run ends or time is up."""
    deadline = time.time() + seconds
    while time.time() < deadline and run.poll() is None:
        if under_way():
            return
        time.sleep(0.05)


def check_run_failed(run, label):
    """After the server stopped: the run ends promptly with the row-write
    code and says so, without reporting rows as inserted."""
    try:
        output, _ = run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        run.communicate()
        return [f"{label}: the run did not end after the server stopped"]
    failures = []
    if run.returncode != WRITE_FAILED & 0xFF:
        failures.append(f"{label}: exit status {run.returncode}, "
                        f"expected {WRITE_FAILED & 0xFF}\n{output}")
    if f"ERROR: code {WRITE_FAILED} -> \"load\" -> error inserting row #" not in output:
        failures.append(f"{label}: no row-write error line\n{output}")
    if "inserted" in output:
        failures.append(f"{label}: reported rows as inserted\n{output}")
    return failures


def report(failures):
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0
