#!/usr/bin/env python3
"""The SQL Server driver against the TDS peer (scripts/tds-peer-up.sh), with
FreeTDS's own tsql and freebcp as a second client of the same peer.

  - the peer answers tsql and records what freebcp loads as freebcp's file
    holds it, so the peer is checked against a client other than ours;
  - values typed on the server (DATETIMEOFFSET with its zone, DECIMAL(38,10),
    MONEY, UNIQUEIDENTIFIER, NVARCHAR outside the BMP, ...) read through a
    dataflow into a CSV file;
  - the same kinds of values written by a dataflow as typed parameters of
    sp_executesql (never inside the statement text) and read back by tsql;
  - a fast load of 100,000 rows, which the peer decodes to the values of the
    source CSV, sent with the bulk-copy hints of the destination;
  - a fast load with all six options in one WITH clause and values of the
    types whose encodings are easy to get wrong;
  - a MONEY column under fast load refused before any row, a fast load the
    peer fails and one that ends before its commit storing nothing, a
    refused login that shows no password and integrated authentication
    refused.
Skipped (status 77) unless KORVEL_TEST_MSSQL is set.

usage: tds_peer.py KORVEL_BINARY
"""
import csv
import glob
import json
import os
import subprocess
import sys
import tempfile

PORT = int(os.environ.get("KORVEL_TDS_PORT", "51433"))
USER, PASSWORD = "korvel", "k0rvel pw"
ROWS = 100_000
SKIPPED = 77
RECORD = os.path.join(os.environ.get("KORVEL_TDS_DIR") or os.path.join(tempfile.gettempdir(), "korvel-tds"),
                      "record")
SUFFIX = str(os.getpid())

CONNECTION = f"""
[[connections]]
id = "ms"
type = "mssql"
host = "127.0.0.1"
port = {PORT}
username = "{USER}"
password = "{PASSWORD}"
database = "korvel"
"""


def tsql(sql):
    """Runs a batch through FreeTDS's tsql; fails on any server message."""
    run = subprocess.run(["tsql", "-H", "127.0.0.1", "-p", str(PORT), "-U", USER, "-P", PASSWORD,
                          "-o", "fq"],
                         input=sql + "\ngo\nquit\n", capture_output=True, text=True,
                         env=dict(os.environ, TDSVER="7.4"), timeout=60)
    if "Msg " in run.stdout or "Msg " in run.stderr or run.returncode != 0:
        raise AssertionError(f"tsql failed on {sql!r}: {run.stdout}{run.stderr}")
    return run.stdout


def tsql_rows(sql):
    """The rows tsql prints for one query, as lists of fields."""
    return [line.split("\t") for line in tsql(sql).splitlines()[1:]]


def korvel(binary, work, package, files=None):
    for name, text in (files or {}).items():
        with open(os.path.join(work, name), "w", encoding="utf-8") as out:
            out.write(text)
    # Top-level keys must come before the first table.
    lines = package.splitlines(keepends=True)
    top = [line for line in lines if line.startswith("exec_workflow")]
    with open(os.path.join(work, "pkg.toml"), "w", encoding="utf-8") as out:
        out.write("".join(top + [line for line in lines if line not in top]))
    run = subprocess.run([binary, "-f", "pkg.toml"], cwd=work, capture_output=True, text=True,
                         timeout=600)
    return run.returncode, run.stdout + run.stderr


def bulk_records(table):
    """The loads the peer decoded into `table`: (header, rows) each."""
    loads = []
    for path in sorted(glob.glob(os.path.join(RECORD, f"bulk-*-{table}.jsonl"))):
        with open(path, encoding="utf-8") as record:
            lines = [json.loads(line) for line in record]
        loads.append((lines[0], lines[1:]))
    return loads


def csv_load_package(job_id, table, options, columns):
    """A package whose dataflow `job_id` loads in.csv into `table` on the
    peer: `options` are destination keys beside the table, `columns` the
    mapping's entries (TOML keys without braces)."""
    mapping = "".join(f"  {{ {column} }},\n" for column in columns)
    return CONNECTION + f"""
exec_workflow = "{job_id}"
[[connections]]
id = "in"
type = "csv"
path = "in.csv"

[[jobs]]
id = "{job_id}"
type = "dataflow"
source_config = {{ connection_id = "in" }}
destination_config = {{ connection_id = "ms", table = "{table}", {options} }}
mapping = [
{mapping}]
"""


def check(failures, what, got, expected):
    if got != expected:
        failures.append(f"{what}:\n  got      {got!r}\n  expected {expected!r}")


def peer_against_freebcp(_binary, work, failures):
    table = f"fb_{SUFFIX}"
    tsql(f"CREATE TABLE {table} (id INT, name NVARCHAR(20), amount DECIMAL(10,2))")
    rows = [["1", "first", "1.50"], ["2", "zweite ä", "-20.00"], ["3", "😀", "0.00"]]
    data = os.path.join(work, "freebcp.txt")
    with open(data, "w", encoding="utf-8") as out:
        out.writelines("\t".join(r) + "\n" for r in rows)
    run = subprocess.run(["freebcp", table, "in", data, "-S", f"127.0.0.1:{PORT}", "-U", USER,
                          "-P", PASSWORD, "-c", "-h", "TABLOCK"], capture_output=True, text=True,
                         env=dict(os.environ, TDSVER="7.4"), timeout=60)
    check(failures, "freebcp result", "3 rows copied" in run.stdout, True)
    loads = bulk_records(table)
    check(failures, "freebcp load as the peer decoded it", [l[1] for l in loads], [rows])
    check(failures, "freebcp hints", [l[0]["hints"] for l in loads], [["TABLOCK"]])
    check(failures, "freebcp rows read back by tsql", tsql_rows(f"SELECT * FROM {table}"), rows)


def server_values(binary, work, failures):
    table = f"types_{SUFFIX}"
    tsql(f"""CREATE TABLE {table} (id INT, at DATETIMEOFFSET, amount DECIMAL(38,10),
  guid UNIQUEIDENTIFIER, label NVARCHAR(20), price MONEY, raw VARBINARY(10), flag BIT, f FLOAT,
  big BIGINT, t2 DATETIME2(3))
go
INSERT INTO {table} VALUES (1, '2024-05-06 07:08:09.1234567 +02:00',
  1234567890123456789012345678.0123456789, '6F9619FF-8B86-D011-B42D-00C04FD430C8',
  N'smile 😀 𝄞', -12.3456, 0x00ff10, 1, 1.5, 9007199254740993, '2024-01-02 03:04:05.678')
go
INSERT INTO {table} VALUES (2, NULL, -0.5, NULL, N'', NULL, NULL, 0, NULL, NULL, NULL)""")
    package = CONNECTION + f"""
exec_workflow = "read"
[[connections]]
id = "out"
type = "csv"
path = "out.csv"

[[jobs]]
id = "read"
type = "dataflow"
source_config = {{ connection_id = "ms", query = "SELECT * FROM {table}" }}
destination_config = {{ connection_id = "out", columns_name_in_first_row = true }}
mapping = [
  {{ column_source = "id", column_destination = "id" }},
  {{ column_source = "at", column_destination = "at_kept", source_time_with_tz = true, destination_datetime_format = "2006-01-02 15:04:05.0000000 -07:00" }},
  {{ column_source = "amount", column_destination = "amount" }},
  {{ column_source = "guid", column_destination = "guid" }},
  {{ column_source = "label", column_destination = "label" }},
  {{ column_source = "price", column_destination = "price" }},
  {{ column_source = "raw", column_destination = "raw" }},
  {{ column_source = "flag", column_destination = "flag" }},
  {{ column_source = "f", column_destination = "f" }},
  {{ column_source = "big", column_destination = "big" }},
  {{ column_source = "t2", column_destination = "t2" }},
]
"""
    code, output = korvel(binary, work, package)
    check(failures, "read exit status", (code, output) if code else 0, 0)
    if code:
        return
    with open(os.path.join(work, "out.csv"), encoding="utf-8") as result:
        got = list(csv.reader(result))
    check(failures, "values read from the server", got, [
        ["id", "at_kept", "amount", "guid", "label", "price", "raw", "flag", "f", "big", "t2"],
        ["1", "2024-05-06 07:08:09.1234567 +02:00", "1234567890123456789012345678.0123456789", "6F9619FF-8B86-D011-B42D-00C04FD430C8",
         "smile 😀 𝄞", "-12.3456", "00ff10", "true", "1.5", "9007199254740993",
         "2024-01-02 03:04:05.678000000"],
        ["2", "", "-0.5000000000", "", "", "", "", "false", "", "", ""],
    ])


def typed_inserts(binary, work, failures):
    table = f"ins_{SUFFIX}"
    tsql(f"""CREATE TABLE {table} (id INT, at DATETIMEOFFSET, amount DECIMAL(38,10),
  label NVARCHAR(40), raw VARBINARY(10), flag BIT)""")
    package = csv_load_package("load", table, "batch_insert = true, rows_per_batch = 2", [
        'column_source = "0", column_destination = "id"',
        'column_source = "1", column_destination = "at", '
        'source_datetime_format = "2006-01-02 15:04:05.0000000 -07:00"',
        'column_source = "2", column_destination = "amount"',
        'column_source = "3", column_destination = "label"',
        'column_source = "4", column_destination = "raw"',
        'column_source = "5", column_destination = "flag"'])
    source = ("1,2024-05-06 07:08:09.1234567 +02:00,1234567890123456789012345678.0123456789,"
              "it's 😀 'quoted',00ff,true\n"
              "2,1999-12-31 23:59:59.0000000 -05:30,-0.0000000001,x]y,,false\n"
              "3,2000-01-01 00:00:00.0000000 +00:00,0,third,,F\n")
    code, output = korvel(binary, work, package, {"in.csv": source})
    check(failures, "insert exit status", (code, output) if code else 0, 0)
    check(failures, "insert count line", '"load" inserted 3 rows' in output, True)
    check(failures, "rows the inserts stored, read by tsql",
          [r[:1] + r[2:4] + r[5:] for r in tsql_rows(f"SELECT * FROM {table}")], [
              ["1", "1234567890123456789012345678.0123456789", "it's 😀 'quoted'", "1"],
              ["2", "-0.0000000001", "x]y", "0"],
              ["3", "0.0000000000", "third", "0"]])
    with open(os.path.join(RECORD, "statements.log"), encoding="utf-8") as log:
        inserts = [json.loads(line) for line in log if f"INSERT INTO [{table}]" in line]
    check(failures, "statements sent", [" ".join(e["sql"].split()) for e in inserts], [
        # The empty binary of row 2 is set from a constant: no bytes would go as NULL.
        f"SET @P11 = 0x;INSERT INTO [{table}] ([id],[at],[amount],[label],[raw],[flag]) VALUES "
        "(@P1,@P2,@P3,@P4,@P5,@P6),(@P7,@P8,@P9,@P10,@P11,@P12)",
        f"SET @P5 = 0x;INSERT INTO [{table}] ([id],[at],[amount],[label],[raw],[flag]) VALUES "
        "(@P1,@P2,@P3,@P4,@P5,@P6)"])
    first = inserts[0]["params"] if inserts else {}
    check(failures, "the zone of a DATETIMEOFFSET parameter", first.get("@p2"),
          "2024-05-06 07:08:09.1234567 +02:00")
    check(failures, "a text parameter outside the BMP", first.get("@p4"), "it's 😀 'quoted'")


def fast_load(binary, work, failures):
    table = f"fast_{SUFFIX}"
    tsql(f"CREATE TABLE {table} (id INT, name NVARCHAR(50), amount DECIMAL(18,4), at DATETIME2)")
    rows = [[str(i), f"name {i} ü😀", f"{i * 37 % 100000}.{i % 10000:04d}",
             f"20{i % 100:02d}-0{i % 9 + 1}-1{i % 9} 0{i % 10}:1{i % 6}:2{i % 10}.{i:07d}"]
            for i in range(ROWS)]
    source = "".join(",".join(r) + "\n" for r in rows)
    package = csv_load_package(
        "load", table, "fast_load = true, keep_nulls = true, table_lock = true, "
        "kilobytes_per_batch = 512, rows_per_batch = 5000", [
            'column_source = "0", column_destination = "id"',
            'column_source = "1", column_destination = "name"',
            'column_source = "2", column_destination = "amount"',
            'column_source = "3", column_destination = "at", '
            'source_datetime_format = "2006-01-02 15:04:05.0000000"'])
    code, output = korvel(binary, work, package, {"in.csv": source})
    check(failures, "fast load exit status", (code, output[-2000:]) if code else 0, 0)
    check(failures, "fast load count line", f'"load" inserted {ROWS} rows' in output, True)
    loads = bulk_records(table)
    check(failures, "fast loads recorded", len(loads), 1)
    if not loads:
        return
    header, got = loads[0]
    check(failures, "fast load hints", header["hints"],
          ["KEEP_NULLS", "TABLOCK", "KILOBYTES_PER_BATCH=512", "ROWS_PER_BATCH=5000"])
    check(failures, "rows the peer decoded", len(got), ROWS)
    differing = [(i, g, r) for i, (g, r) in enumerate(zip(got, rows)) if g != r]
    check(failures, "rows that differ from the source CSV", differing[:3], [])


def fast_load_options(binary, work, failures):
    """All six options in one WITH clause, and values of the types whose
    encodings are easy to get wrong, (MAX) columns and a code page among them."""
    table = f"opts_{SUFFIX}"
    tsql(f"""CREATE TABLE {table} (id TINYINT, name NVARCHAR(MAX), note VARCHAR(20),
  amount DECIMAL(38,10), at DATETIMEOFFSET(3), old DATETIME, small SMALLDATETIME, d DATE,
  t TIME(0), raw VARBINARY(MAX), flag BIT, r REAL)""")
    options = ("fast_load = true, check_constrains = true, fire_triggers = true, keep_nulls = true, "
               "table_lock = true, kilobytes_per_batch = 64, rows_per_batch = 2")
    package = csv_load_package("opts", table, options, [
        'column_source = "0", column_destination = "id"',
        'column_source = "1", column_destination = "name"',
        'column_source = "2", column_destination = "note"',
        'column_source = "3", column_destination = "amount"',
        'column_source = "4", column_destination = "at", '
        'source_datetime_format = "2006-01-02 15:04:05.0000000 -07:00"',
        'column_source = "5", column_destination = "old", source_datetime_format = "2006-01-02 15:04:05.000"',
        'column_source = "6", column_destination = "small", source_datetime_format = "2006-01-02 15:04:05"',
        'column_source = "7", column_destination = "d", source_datetime_format = "2006-01-02"',
        'column_source = "8", column_destination = "t", source_datetime_format = "15:04:05"',
        'column_source = "9", column_destination = "raw"',
        'column_source = "10", column_destination = "flag"',
        'column_source = "11", column_destination = "r"'])
    long_name = "ü😀" * 3000  # past the 8,000 bytes a packet-sized value could hold
    source = (f"255,{long_name},zweite ä €,-1234567890123456789012345678.0123456789,"
              "2024-05-06 07:08:09.1235000 +02:00,2024-02-29 23:59:59.998,2079-06-06 10:20:29,"
              "0001-01-01,23:59:59,00ff10,true,1.5\n"
              "0,,,0.00000000005,1999-12-31 23:59:59.9996000 -05:30,1753-01-01 00:00:00.002,"
              "1900-01-01 00:00:30,9999-12-31,00:00:00,,false,\n")
    code, output = korvel(binary, work, package, {"in.csv": source})
    check(failures, "options load exit status", (code, output[-2000:]) if code else 0, 0)
    with open(os.path.join(RECORD, "statements.log"), encoding="utf-8") as log:
        announced = [json.loads(line)["sql"] for line in log if f"INSERT BULK [{table}]" in line]
    check(failures, "the INSERT BULK announced", announced, [
        f"INSERT BULK [{table}] ([id] tinyint, [name] nvarchar(max), [note] varchar(20), "
        "[amount] decimal(38,10), [at] datetimeoffset(3), [old] datetime, [small] smalldatetime, "
        "[d] date, [t] time(0), [raw] varbinary(max), [flag] bit, [r] real) WITH (CHECK_CONSTRAINTS, "
        "FIRE_TRIGGERS, KEEP_NULLS, TABLOCK, KILOBYTES_PER_BATCH = 64, ROWS_PER_BATCH = 2)"])
    loads = bulk_records(table)
    check(failures, "options loads recorded", len(loads), 1)
    if not loads:
        return
    header, got = loads[0]
    check(failures, "options hints", header["hints"], [
        "CHECK_CONSTRAINTS", "FIRE_TRIGGERS", "KEEP_NULLS", "TABLOCK", "KILOBYTES_PER_BATCH=64",
        "ROWS_PER_BATCH=2"])
    check(failures, "the long NVARCHAR(MAX) text", got[0][1] == long_name if got else None, True)
    got = [row[:1] + ["(checked above)" if i == 0 else row[1]] + row[2:] for i, row in enumerate(got)]
    # The peer writes DATETIME to the millisecond it falls in (.998 is stored
    # as 299/300 s) and a decimal as Python prints it.
    check(failures, "values the peer decoded", got, [
        ["255", "(checked above)", "zweite ä €", "-1234567890123456789012345678.0123456789",
         "2024-05-06 07:08:09.124 +02:00", "2024-02-29 23:59:59.996", "2079-06-06 10:20:00.000",
         "0001-01-01", "23:59:59", "00FF10", "1", "1.5"],
        # An empty text stays an empty text; the digits past each scale round half up.
        ["0", "", "", "1E-10", "2000-01-01 00:00:00.000 -05:30", "1753-01-01 00:00:00.003",
         "1900-01-01 00:01:00.000", "9999-12-31", "00:00:00", "", "0", "0.0"]])


def fast_load_refusals(binary, work, failures):
    money, broken, rolled = f"money_{SUFFIX}", f"broken_{SUFFIX}", f"rolled_{SUFFIX}"
    tsql(f"CREATE TABLE {money} (id INT, price MONEY)\ngo\n"
         f"CREATE TABLE {broken} (id INT, name NVARCHAR(10))\ngo\n"
         f"CREATE TABLE {rolled} (id INT, name VARCHAR(10))")

    def package(job_id, table, column, options="fast_load = true"):
        return csv_load_package(job_id, table, options, [
            'column_source = "0", column_destination = "id"',
            f'column_source = "1", column_destination = "{column}"'])

    code, output = korvel(binary, work, package("money", money, "price"), {"in.csv": "1,2.5\n"})
    check(failures, "MONEY under fast load",
          (code != 0, "data type MONEY for column price is not supported with MSSQL Fast Load" in output),
          (True, True))
    with open(os.path.join(RECORD, "statements.log"), encoding="utf-8") as log:
        bulk_statements = [line for line in log if f"insert bulk [{money}]" in line.lower()]
    check(failures, "bulk statements for the MONEY table", bulk_statements, [])
    check(failures, "rows in the MONEY table", tsql_rows(f"SELECT * FROM {money}"), [])

    tsql(f"EXEC korvel_fail N'BULK LOAD {broken}'")
    code, output = korvel(binary, work, package("broken", broken, "name"), {"in.csv": "1,a\n2,b\n"})
    check(failures, "a failed fast load",
          (code != 0, "tdspeer was told to fail this statement" in output), (True, True))
    check(failures, "rows stored by the failed fast load", tsql_rows(f"SELECT * FROM {broken}"), [])

    # Packets of rows have gone out when a row is refused: the job fails and
    # its session closes without a commit.
    rows = "".join(f"{i},n ä {i}\n" for i in range(5000)) + "5000,smile 😀\n"
    code, output = korvel(binary, work, package("rolled", rolled, "name"), {"in.csv": rows})
    check(failures, "a fast load that ends before its commit",
          (code != 0, "cannot write the character U+1F600 into the VARCHAR column name (code page 1252)"
           in output), (True, True))
    check(failures, "rows stored by the fast load that ended", tsql_rows(f"SELECT * FROM {rolled}"), [])
    check(failures, "loads recorded for it", bulk_records(rolled), [])

    # With ignore_row_error a row refused after its first value was encoded
    # leaves no trace in the message: the rows around it arrive intact.
    lenient = f"lenient_{SUFFIX}"
    tsql(f"CREATE TABLE {lenient} (id INT, name VARCHAR(10))")
    code, output = korvel(binary, work,
                          package("lenient", lenient, "name", "fast_load = true, ignore_row_error = true"),
                          {"in.csv": "1,ok\n2,smile 😀\n3,fine\n"})
    check(failures, "a lenient fast load", (code, '"lenient" inserted 2 rows' in output), (0, True))
    loads = bulk_records(lenient)
    check(failures, "rows the peer decoded around the refused one",
          [rows for _, rows in loads], [[["1", "ok"], ["3", "fine"]]])


def logins(binary, work, failures):
    for what, extra, expected in [
            ("wrong password", {"password": "Sekr1t wrong"}, "Login failed for user 'korvel'."),
            ("windows_auth", {"windows_auth": "true"}, "not available on Linux")]:
        connection = CONNECTION
        for key, value in extra.items():
            if key == "password":
                connection = connection.replace(f'password = "{PASSWORD}"', f'password = "{value}"')
            else:
                connection += f"{key} = {value}\n"
        package = connection + """
exec_workflow = "q"
[[jobs]]
id = "q"
type = "query"
connection_id = "ms"
query = "SELECT 1"
"""
        code, output = korvel(binary, work, package)
        check(failures, what, (code != 0, expected in output, "Sekr1t" in output), (True, True, False))


def run_cases(prefix, cases):
    """Runs each case(binary, work, failures) in one temporary folder and
    prints what failed; the script's exit status. The binary is argv[1]."""
    if "KORVEL_TEST_MSSQL" not in os.environ:
        print("skipped: KORVEL_TEST_MSSQL not set")
        return SKIPPED
    binary = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        for case in cases:
            try:
                case(binary, work, failures)
            except AssertionError as error:
                failures.append(f"{case.__name__}: {error}")
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


def main():
    return run_cases("korvel-tds-", (peer_against_freebcp, server_values, typed_inserts, fast_load,
                                     fast_load_options, fast_load_refusals, logins))


if __name__ == "__main__":
    sys.exit(main())
