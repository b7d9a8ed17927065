#!/usr/bin/env python3
"""Writes a package of JOBS dataflow jobs with five expressions each (three
mapping expressions, a skip rule and a condition), for timing `korvel -ck`.

    check_package_gen.py JOBS OUT.toml
"""
import sys

jobs = int(sys.argv[1])
out = ["exec_workflow = \"" + ":".join(f"j{i}" for i in range(jobs)) + "\"",
       "[[variables]]", 'name = "limit"', 'type = "int"', 'value = "10"',
       "[[connections]]", 'id = "src"', 'type = "csv"', 'path = "in.csv"',
       "[[connections]]", 'id = "dst"', 'type = "json"', 'path = "out.json"']
for i in range(jobs):
    out += ["[[jobs]]", f'id = "j{i}"', 'type = "dataflow"',
            'exec_condition = "limit > 5"',
            "[jobs.source_config]", 'connection_id = "src"',
            "[jobs.destination_config]", 'connection_id = "dst"',
            "[jobs.skip]", 'rule = "mapping.int.0 > limit"']
    for k in range(3):
        out += ["[[jobs.mapping]]", f'column_source = "{k}"', f'column_destination = "c{k}"',
                f'apply_expression = "toUpper(mapping.string.this) + \\"-{k}\\""']
with open(sys.argv[2], "w") as f:
    f.write("\n".join(out) + "\n")
