#!/usr/bin/env python3
"""Encrypted logins against the TLS ports of the TDS peer
(scripts/tds-peer-up.sh): 51434 keeps the whole session inside TLS, 51435
encrypts the login only.

  - Korvel logs in over TLS on both, verifying the peer's certificate
    against SSL_CERT_FILE, and runs a fast load and a query over it;
  - a client that cannot encrypt is refused by the port that requires TLS;
  - a certificate that is not trusted (SSL_CERT_FILE naming another one, or
    unset so that only the system's certificates count) or that names
    another host is refused before the login is sent;
  - FreeTDS's own tsql logs in encrypted to the same ports, verifying the
    same certificate, so the peer's TLS is checked against a second client.
The peer's connections.log tells how each login travelled.
Skipped (status 77) unless KORVEL_TEST_MSSQL is set.

usage: tds_tls.py KORVEL_BINARY
"""
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tds_peer  # noqa: E402
from tds_peer import PASSWORD, PORT, RECORD, SUFFIX, USER, bulk_records, check  # noqa: E402

TLS_PORTS = {PORT + 1: "all", PORT + 2: "login"}
# A peer of this test's own, presenting a certificate for another host name.
ELSEWHERE_PORTS = (PORT + 3, PORT + 4)
CERT = os.path.join(os.path.dirname(RECORD), "tls", "cert.pem")
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers", "tdspeer.py")
ROWS = 2000


def logins(database, record=RECORD):
    """The peer's LOGIN7 records for `database`."""
    path = os.path.join(record, "connections.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [entry for entry in map(json.loads, log) if entry.get("database") == database]


def korvel(binary, work, package, cert_file, files=None):
    """Runs a package with SSL_CERT_FILE set to `cert_file` (unset: None) and
    no other TLS or FreeTDS settings from the environment."""
    names = ("SSL_CERT_FILE", "SSL_CERT_DIR", "FREETDSCONF")
    saved = {name: os.environ.pop(name) for name in names if name in os.environ}
    if cert_file:
        os.environ["SSL_CERT_FILE"] = cert_file
    try:
        return tds_peer.korvel(binary, work, package, files)
    finally:
        os.environ.pop("SSL_CERT_FILE", None)
        os.environ.update(saved)


def tsql(work, port, database, sql, encryption="request"):
    """Runs a batch through FreeTDS's tsql, which encrypts as the port settles
    it (with "request") and verifies the peer's certificate; fails on any
    message."""
    conf = os.path.join(work, "freetds.conf")
    with open(conf, "w", encoding="utf-8") as out:
        out.write(f"[global]\n\tencryption = {encryption}\n\tca file = {CERT}\n")
    run = subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(port), "-U", USER, "-P", PASSWORD,
                          "-D", database, "-o", "fq"],
                         input=sql + "\ngo\nquit\n", capture_output=True, text=True,
                         env=dict(os.environ, TDSVER="7.4", FREETDSCONF=conf), timeout=60)
    if "Msg " in run.stdout or "rror" in run.stderr or run.returncode != 0:
        raise AssertionError(f"tsql on port {port} failed on {sql!r}: {run.stdout}{run.stderr}")
    return [line.split("\t") for line in run.stdout.splitlines()[1:]]


def connection(port, database):
    return f"""
[[connections]]
id = "ms"
type = "mssql"
host = "127.0.0.1"
port = {port}
username = "{USER}"
password = "{PASSWORD}"
database = "{database}"
"""


def dataflow(port, table, job_id, source, destination, columns):
    """A package whose dataflow `job_id` runs from `source` to `destination`
    (the CSV file is connection "file", JOB_ID.csv) with (source,
    destination) column pairs."""
    mapping = "".join(f'  {{ column_source = "{s}", column_destination = "{d}" }},\n' for s, d in columns)
    return f'exec_workflow = "{job_id}"\n' + connection(port, table) + f"""
[[connections]]
id = "file"
type = "csv"
path = "{job_id}.csv"

[[jobs]]
id = "{job_id}"
type = "dataflow"
source_config = {{ {source} }}
destination_config = {{ {destination} }}
mapping = [
{mapping}]
"""


def encrypted_sessions(binary, work, failures):
    for port, encryption in TLS_PORTS.items():
        table = f"tls_{port}_{SUFFIX}"
        tsql(work, port, table, f"CREATE TABLE {table} (id INT, name NVARCHAR(30))")
        rows = [[str(i), f"row {i} ü😀"] for i in range(ROWS)]
        load = dataflow(port, table, "load", 'connection_id = "file"',
                        f'connection_id = "ms", table = "{table}", fast_load = true',
                        [("0", "id"), ("1", "name")])
        code, output = korvel(binary, work, load, CERT, {"load.csv": "".join(",".join(r) + "\n" for r in rows)})
        check(failures, f"port {port}: fast load", (code, output[-1500:]) if code else 0, 0)
        loads = bulk_records(table)
        check(failures, f"port {port}: rows the peer decoded", [l[1] == rows for l in loads], [True])
        read = dataflow(port, table, "read", f'connection_id = "ms", query = "SELECT id, name FROM {table}"',
                        'connection_id = "file"', [("id", "id"), ("name", "name")])
        code, output = korvel(binary, work, read, CERT)
        check(failures, f"port {port}: query", (code, output[-1500:]) if code else 0, 0)
        if code == 0:
            with open(os.path.join(work, "read.csv"), encoding="utf-8") as result:
                check(failures, f"port {port}: rows read back", result.read().splitlines(),
                      [",".join(r) for r in rows])
        check(failures, f"port {port}: rows tsql reads", tsql(work, port, table, f"SELECT * FROM {table}"), rows)
        # tsql's two logins and Korvel's three (the fast load logs in on a
        # session of its own), all over TLS as the port settles it.
        check(failures, f"port {port}: how the logins travelled",
              [(entry["port"], entry["encryption"]) for entry in logins(table)], [(port, encryption)] * 5)


def tls_required(binary, work, failures):
    database = f"plain_{SUFFIX}"
    try:
        tsql(work, PORT + 1, database, "SELECT 1", encryption="off")
        refused = False
    except AssertionError:
        refused = True
    check(failures, "a client that cannot encrypt, on the port that requires TLS: refused",
          (refused, logins(database)), (True, []))


def make_certificate(work, name):
    key, cert = os.path.join(work, f"{name}.key"), os.path.join(work, f"{name}.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", f"/CN={name}", "-addext", f"subjectAltName=DNS:{name}",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return key, cert


def wait_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise AssertionError(f"nothing listens on port {port}")


def refused_certificates(binary, work, failures):
    key, elsewhere = make_certificate(work, "elsewhere.example")
    record = os.path.join(work, "elsewhere-record")
    peer = subprocess.Popen([sys.executable, PEER, "--cert", elsewhere, "--key", key,
                             "--tls-port", str(ELSEWHERE_PORTS[0]), str(ELSEWHERE_PORTS[1]), record,
                             USER, PASSWORD], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(ELSEWHERE_PORTS[0])
        cases = [(port, f"another certificate trusted, port {port}", elsewhere, RECORD) for port in TLS_PORTS]
        cases += [(PORT + 1, "only the system's certificates trusted", None, RECORD),
                  (ELSEWHERE_PORTS[0], "a trusted certificate for another host", elsewhere, record)]
        for port, what, trusted, port_record in cases:
            database = f"refused_{port}_{SUFFIX}"
            package = 'exec_workflow = "q"\n' + connection(port, database) + """
[[jobs]]
id = "q"
type = "query"
connection_id = "ms"
query = "SELECT 1"
"""
            code, output = korvel(binary, work, package, trusted)
            # FreeTDS says no more than this of a failed handshake.
            check(failures, f"{what}: refused",
                  (code != 0, "mssql: Adaptive Server connection failed" in output, PASSWORD in output),
                  (True, True, False))
            check(failures, f"{what}: logins the peer received", logins(database, port_record), [])
    finally:
        peer.terminate()
        peer.wait(timeout=10)


def main():
    return tds_peer.run_cases("korvel-tds-tls-",
                              (encrypted_sessions, tls_required, refused_certificates))


if __name__ == "__main__":
    sys.exit(main())
