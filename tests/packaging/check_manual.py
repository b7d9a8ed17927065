#!/usr/bin/env python3
"""The manual page stays in step with -h and with the exit-code page.

  check_manual.py KORVEL MANPAGE EXIT_CODES_MD
"""
import re
import subprocess
import sys


def unroff(text):
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def main():
    korvel, manpage, exit_codes = sys.argv[1:4]
    help_text = subprocess.run([korvel, "-h"], stdout=subprocess.PIPE, check=True,
                               timeout=30).stdout.decode()
    options = re.findall(r"^(-\S+), (--\S+)\n\t(.*)$", help_text, re.M)
    with open(manpage, encoding="utf-8") as f:
        page = unroff(f.read())
    failures = []
    if len(options) < 14:
        failures.append(f"-h listed only {len(options)} options:\n{help_text}")
    for short, long, text in options:
        if f".B {short}, {long}\n{text}\n" not in page:
            failures.append(f"the manual page lacks {short}, {long}: {text}")
    documented = set(re.findall(r"^\.B (-\S+), ", page, re.M))
    for extra in documented - {short for short, _, _ in options}:
        failures.append(f"the manual page lists {extra}, which -h does not")
    with open(exit_codes, encoding="utf-8") as f:
        codes = set(re.findall(r"^\| (\d{4}) \|", f.read(), re.M))
    in_page = set(re.findall(r"^\.B (\d{4}) \(\d+\)$", page, re.M))
    for code in sorted(codes - in_page):
        failures.append(f"exit code {code} is in the exit-code page but not in the manual page")
    for code in sorted(in_page - codes):
        failures.append(f"exit code {code} is in the manual page but not in the exit-code page")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
