#!/usr/bin/env python3
"""Validates packages against docs/korvel-package.schema.json.

Every example package and every integration-case package that the case runs
to success or checks clean must validate; the packages listed in BAD must
fail. Run with Debian's python3, which has python3-jsonschema and python3-yaml.

    validate_packages.py PROJECT_DIR
"""
import glob
import json
import os
import sys
import tomllib

import jsonschema
import yaml

# Known-bad packages, each with a key the schema must reject.
BAD = {
    "tests/integration/cases/check_finds_every_mistake/pkg.toml": "apply_expresion",
    "tests/integration/cases/check_yaml_lines_and_overrides/pkg.yaml": "timeot",
    "tests/integration/cases/run_warns_before_first_job/pkg.toml": "ignore_eror",
}


SKIPPED_OPTIONS = {"-p", "--password", "-de", "--decrypt", "-en", "--encrypt", "-fmt", "--format"}


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith((".yaml", ".yml")):
        return yaml.safe_load(data)
    if path.endswith(".json"):
        return json.loads(data)
    return tomllib.loads(data.decode("utf-8"))


def case_packages(root):
    """Packages of cases that end with status 0 and need no password."""
    for case_file in sorted(glob.glob(os.path.join(root, "tests/integration/cases/*/case.json"))):
        with open(case_file, encoding="utf-8") as f:
            case = json.load(f)
        args = case.get("args", [])
        # Encrypted packages and ones read in a format other than their name's are left out.
        if case.get("exit", 0) != 0 or "-f" not in args or set(args) & SKIPPED_OPTIONS:
            continue
        if "KORVEL_RUN_PASSWORD" in case.get("env", {}):  # encrypted, run with that password
            continue
        path = os.path.join(os.path.dirname(case_file), args[args.index("-f") + 1])
        if os.path.isfile(path):
            yield path


def main():
    root = sys.argv[1]
    with open(os.path.join(root, "docs/korvel-package.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft7Validator(schema)
    failures = []
    good = sorted(glob.glob(os.path.join(root, "examples/*.toml"))) + list(case_packages(root))
    good += sorted(glob.glob(os.path.join(root, "docs/cookbook/*.toml")))
    for path in good:
        if os.path.relpath(path, root) in BAD:
            continue
        try:
            errors = [e.message for e in validator.iter_errors(load(path))]
        except ValueError as error:  # the TOML, YAML and JSON readers' errors
            errors = [f"not readable: {error}"]
        if errors:
            failures.append(f"{os.path.relpath(path, root)} should validate: {errors[:3]}")
    for rel, key in BAD.items():
        errors = [e.message for e in validator.iter_errors(load(os.path.join(root, rel)))]
        if not any(key in message for message in errors):
            failures.append(f"{rel} should be rejected for {key!r}, got {errors}")
    print(f"{len(good)} packages validated, {len(BAD)} rejected as they should be")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
