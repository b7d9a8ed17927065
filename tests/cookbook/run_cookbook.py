#!/usr/bin/env python3
"""Runs every package of docs/cookbook: each must check clean, run with
status 0 and leave what its recipe promises. Packages that say "Needs
PostgreSQL" run only under KORVEL_TEST_PG=1.

    run_cookbook.py KORVEL COOKBOOK_DIR
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile


def rows(db, sql):
    with sqlite3.connect(db) as connection:
        return connection.execute(sql).fetchall()


def text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# What each recipe leaves behind, checked in its run folder.
EXPECT = {
    "csv_to_sqlite_batched.toml": lambda d: rows(f"{d}/cookbook.db", "SELECT id, name, score FROM people ORDER BY id")
    == [(1, "ada", 91), (2, "grace", 78), (3, "linus", 85)],
    "csv_to_sqlite_bulk.toml": lambda d: rows(f"{d}/cookbook_bulk.db", "SELECT id, name, score FROM people ORDER BY id")
    == [(1, "ada", 91), (2, "grace", 78), (3, "linus", 85)],
    "sqlite_to_csv_and_json.toml": lambda d: text(f"{d}/people_out.csv").splitlines()[1:] == ["1,ada,91", "2,grace,78"]
    and [r["name"] for r in json.loads(text(f"{d}/people_out.json"))["people"]] == ["ada", "grace"],
    "incremental_high_water_mark.toml": lambda d: rows(f"{d}/warehouse.db", "SELECT id FROM target_rows ORDER BY id")
    == [(1,), (2,), (3,)],
    "events_notice_and_archive.toml": lambda d: os.path.exists(f"{d}/archive/people_new.csv")
    and not os.path.exists(f"{d}/people_new.csv") and not os.path.exists(f"{d}/load_failed.txt"),
    "loop_over_files.toml": lambda d: [text(f"{d}/copy_of_part_{i}.csv").splitlines() for i in (1, 2, 3)]
    == [["row of part 1"], ["row of part 2"], ["row of part 3"]],
    "csv_to_pgsql_copy.toml": lambda d: True,  # the run's own "inserted 3 rows" line is checked
    "pgsql_encrypted_password.toml": lambda d: text(f"{d}/server_report.csv").splitlines() == ["login,ok", "korvel,1"],
}

# Recipes run twice to show they may be repeated (the second run adds nothing).
TWICE = {"incremental_high_water_mark.toml"}

# Recipes run once more without an input file, to show their error path:
# the file taken away and what that run must leave.
WITHOUT_INPUT = {
    "events_notice_and_archive.toml": ("people_new.csv", lambda d: text(f"{d}/load_failed.txt")
                                       == "the load of people_new.csv failed; see the log"
                                       and not os.path.exists(f"{d}/archive/people_new.csv")),
}


def failed_run_leaves(korvel, cookbook, env, name):
    """Runs the recipe without its input; returns what went wrong, if anything."""
    missing, expect = WITHOUT_INPUT[name]
    with tempfile.TemporaryDirectory(prefix="korvel-cookbook-") as run_dir:
        shutil.copytree(cookbook, run_dir, dirs_exist_ok=True)
        os.remove(os.path.join(run_dir, missing))
        proc = subprocess.run([korvel, "-f", name], cwd=run_dir, env=env, capture_output=True,
                              text=True, timeout=120)
        if proc.returncode == 0:
            return f"{name}: ran without {missing} and ended with 0:\n{proc.stdout}"
        if not expect(run_dir):
            return f"{name}: the run without {missing} did not leave what the recipe says:\n{proc.stdout}"
    return None


def main():
    korvel, cookbook = sys.argv[1], sys.argv[2]
    env = dict(os.environ)
    env.setdefault("KORVEL_PG_PASSWORD", "korvel-test")
    failures = []
    for name in sorted(f for f in os.listdir(cookbook) if f.endswith(".toml")):
        if "Needs PostgreSQL" in text(os.path.join(cookbook, name)) and env.get("KORVEL_TEST_PG") != "1":
            print(f"{name}: skipped (needs KORVEL_TEST_PG=1)")
            continue
        if name not in EXPECT:
            failures.append(f"{name}: no expectation in run_cookbook.py")
            continue
        with tempfile.TemporaryDirectory(prefix="korvel-cookbook-") as run_dir:
            shutil.copytree(cookbook, run_dir, dirs_exist_ok=True)
            runs = [["-ck", "-f", name]] + [["-f", name]] * (2 if name in TWICE else 1)
            for args in runs:
                proc = subprocess.run([korvel, *args], cwd=run_dir, env=env, capture_output=True,
                                      text=True, timeout=120)
                if proc.returncode != 0 or "WARNING" in proc.stdout:
                    failures.append(f"{name}: korvel {' '.join(args)} ended with {proc.returncode}:\n{proc.stdout}")
                    break
            else:
                if name == "csv_to_pgsql_copy.toml" and '"load" inserted 3 rows' not in proc.stdout:
                    failures.append(f"{name}: no 3 rows inserted:\n{proc.stdout}")
                elif not EXPECT[name](run_dir):
                    failures.append(f"{name}: the run did not leave what the recipe says")
                elif name in WITHOUT_INPUT and (failure := failed_run_leaves(korvel, cookbook, env, name)):
                    failures.append(failure)
                else:
                    print(f"{name}: ok")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
