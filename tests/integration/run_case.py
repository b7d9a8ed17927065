#!/usr/bin/env python3
"""Runs the korvel binary on one integration case and checks what it did.

A case is a folder holding case.json and the files the run needs. The folder
is copied to a fresh temporary directory, the binary runs there, and the run
is checked against case.json:

  args              arguments after the program name
  env               extra environment variables (values may use {dir}, the run folder)
  stdin             text fed to standard input (default: none)
  tty               run with standard output on a pseudo-terminal (colours)
  exit              expected exit status
  stdout            file with the expected standard output, whole
  stdout_contains   lines that must appear, in this order
  stdout_lacks      texts that must not appear anywhere
  stdout_counts     {text: n}: how many times each text appears
  files             {path: file with the expected content}
  absent            paths that must not exist afterwards
  modes             {path: permission bits in octal, e.g. "750"} (not following links)
  tree              {folder: every path below it, sorted; folders end in "/"}
  zip_entries       {archive: its entry names in central-directory order}; every
                    entry must be Deflate-compressed and pass its CRC check
  read_only         true: the run folder and all it holds lose their write
                    permission, and a root run drops to user nobody, so any
                    write the binary tries fails
  limits            {"fsize": bytes}: the binary runs with that file-size limit and
                    SIGXFSZ ignored, so a write past it fails with EFBIG
  signal_after      {"signal": "TERM", "when_file_has_bytes": [path, n]}: the signal
                    is sent once the file holds at least n bytes
  needs             environment variables that must be set, else the case is
                    skipped (exit status 77): servers only some stages start
  prefixes          {path: {"of": file, "rows_end_with": text, "closing": text}}: the
                    file is a leading part of "of" (a file of the run folder: from
                    the case or written by the run) that ends right after an
                    occurrence of "rows_end_with", followed by "closing" (default
                    empty); for runs cut short at a row that cannot be foreseen

Every .xml file the run writes must be well-formed XML, as expat reads it.

Time stamps, elapsed times and the build-specific header lines are masked in
both the output and the compared files, so expected files stay stable.
"""
import json
import os
import pty
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.parsers.expat
import zipfile

MASKS = [
    (re.compile(r"^((?:\x1b\[\d+m)?)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ", re.M), r"\1<TS> "),
    (re.compile(r"finished in [0-9.]+(h|m|s|ms|µs|ns)(\d[0-9.]*(m|s))*$", re.M), "finished in <ELAPSED>"),
    (re.compile(r"^Version (\S+) for (\S+) (\S+)$", re.M), r"Version \1 for \2 <ARCH>"),
    (re.compile(r"^Build Time .*$", re.M), "Build Time <BUILD>"),
    (re.compile(r"^Runtime version .*$", re.M), "Runtime version <RUNTIME>"),
    (re.compile(r"^SHA1VER [0-9a-f]{40}$", re.M), "SHA1VER <REVISION>"),
]


def mask(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def read(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def tree(root):
    """Every path below root, relative and sorted; folders end in "/"."""
    found = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        prefix = "" if rel == "." else rel + "/"
        found += [prefix + d + "/" for d in dirs] + [prefix + f for f in files]
    return sorted(found)


def check_zip(path, expected_names):
    try:
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
            names = [info.filename for info in infos]
            if names != expected_names:
                return [f"{path} holds entries {names}, expected {expected_names}"]
            stored = [i.filename for i in infos if i.compress_type != zipfile.ZIP_DEFLATED]
            if stored:
                return [f"{path}: entries not Deflate-compressed: {stored}"]
            damaged = archive.testzip()
            return [f"{path}: entry {damaged} fails its CRC check"] if damaged else []
    except (OSError, zipfile.BadZipFile) as error:
        return [f"{path} is no readable archive: {error}"]


def run_on_terminal(command, cwd, env):
    """Runs with standard output on a pseudo-terminal and returns what it wrote."""
    controller, terminal = pty.openpty()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=terminal, stderr=subprocess.PIPE)
    os.close(terminal)
    chunks = []
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal closes when the process ends
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(controller)
    stderr = proc.stderr.read()
    proc.wait(timeout=50)
    # The terminal turns each line feed into CR LF.
    output = b"".join(chunks).replace(b"\r\n", b"\n")
    return subprocess.CompletedProcess(command, proc.returncode, output, stderr)


def limited(limits):
    """The function that applies `limits` in the child before it starts."""
    if not limits:
        return None

    def apply():
        if "fsize" in limits:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limits["fsize"], limits["fsize"]))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


def make_read_only(root):
    """Takes the write permission from the run folder and all it holds."""
    for folder, _, files in os.walk(root):
        for name in files:
            os.chmod(os.path.join(folder, name), 0o444)
        os.chmod(folder, 0o555)


def make_removable(root):
    """Gives the folders back their write permission, so the run folder can go."""
    for folder, _, _ in os.walk(root):
        os.chmod(folder, 0o755)


def as_reader(preexec):
    """`preexec`, then the drop of root's power to write anywhere."""
    def apply():
        if preexec:
            preexec()
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
    return apply


def run_and_signal(command, cwd, env, stdin, preexec, signal_after):
    """Runs the binary and sends it a signal once a file it writes has grown enough.

    Returns the completed process and whether the signal was sent."""
    path, size = signal_after["when_file_has_bytes"]
    number = getattr(signal, "SIG" + signal_after["signal"])
    reading, writing = os.pipe()
    os.write(writing, stdin)  # the short texts of the cases fit the pipe
    os.close(writing)
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=reading,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec)
    os.close(reading)
    watched = os.path.join(cwd, path)
    deadline = time.monotonic() + 50
    sent = False
    while not sent and proc.poll() is None and time.monotonic() < deadline:
        if os.path.exists(watched) and os.path.getsize(watched) >= size:
            proc.send_signal(number)
            sent = True
        time.sleep(0.005)
    stdout, stderr = proc.communicate(timeout=50)
    return subprocess.CompletedProcess(command, proc.returncode, stdout, stderr), sent


def check_prefix(path, expected_path, rule):
    actual = read(path)
    expected = read(expected_path)
    closing = rule.get("closing", "")
    if not actual.endswith(closing):
        return [f"{path} does not end with {closing!r}: ...{actual[-80:]!r}"]
    kept = actual[:len(actual) - len(closing)]
    if not expected.startswith(kept) or not kept.endswith(rule["rows_end_with"]):
        return [f"{path} is no whole-row prefix of {expected_path}: ...{kept[-80:]!r}"]
    return []


def check_written_xml(case_dir, run_dir):
    """Every .xml file the run wrote (not one the case brought) parses with expat."""
    failures = []
    for path in tree(run_dir):
        if not path.endswith(".xml") or os.path.exists(os.path.join(case_dir, path)):
            continue
        parser = xml.parsers.expat.ParserCreate()
        try:
            with open(os.path.join(run_dir, path), "rb") as f:
                parser.ParseFile(f)
        except xml.parsers.expat.ExpatError as error:
            failures.append(f"{path} is not well-formed XML: {error}")
    return failures


SKIPPED = 77


def main():
    binary, case_dir = sys.argv[1], sys.argv[2]
    spec = json.loads(read(os.path.join(case_dir, "case.json")))
    missing = [name for name in spec.get("needs", []) if name not in os.environ]
    if missing:
        print(f"skipped: {', '.join(missing)} not set")
        return SKIPPED
    failures = []
    with tempfile.TemporaryDirectory(prefix="korvel-case-") as run_dir:
        shutil.copytree(case_dir, run_dir, dirs_exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
        env.update({k: v.format(dir=run_dir) for k, v in spec.get("env", {}).items()})
        args = [a.format(dir=run_dir) for a in spec.get("args", [])]
        stdin = spec.get("stdin", "").encode()
        preexec = limited(spec.get("limits"))
        if spec.get("read_only"):
            make_read_only(run_dir)
            preexec = as_reader(preexec)
        signal_sent = True
        if spec.get("tty"):
            proc = run_on_terminal([binary, *args], run_dir, env)
        elif "signal_after" in spec:
            proc, signal_sent = run_and_signal([binary, *args], run_dir, env, stdin, preexec,
                                               spec["signal_after"])
        else:
            proc = subprocess.run([binary, *args], cwd=run_dir, env=env, input=stdin,
                                  capture_output=True, timeout=50, preexec_fn=preexec)
        if spec.get("read_only"):
            make_removable(run_dir)
        stdout = mask(proc.stdout.decode("utf-8", errors="surrogateescape"))

        if not signal_sent:
            failures.append("the run ended before the file it watched had grown enough for the signal")
        if proc.returncode != spec.get("exit", 0):
            failures.append(f"exit status {proc.returncode}, expected {spec.get('exit', 0)}")
        if "stdout" in spec:
            expected = read(os.path.join(case_dir, spec["stdout"]))
            if stdout != expected:
                failures.append("standard output differs:\n--- expected\n" + expected + "--- actual\n" + stdout)
        position = 0
        for line in spec.get("stdout_contains", []):
            found = stdout.find(line, position)
            if found < 0:
                failures.append(f"missing (in order): {line!r}")
            else:
                position = found + len(line)
        for text in spec.get("stdout_lacks", []):
            if text in stdout:
                failures.append(f"unexpected text: {text!r}")
        for text, count in spec.get("stdout_counts", {}).items():
            if stdout.count(text) != count:
                failures.append(f"{text!r} appears {stdout.count(text)} times, expected {count}")
        for path, expected_file in spec.get("files", {}).items():
            actual_path = os.path.join(run_dir, path)
            if not os.path.exists(actual_path):
                failures.append(f"file {path} was not written")
                continue
            expected = read(os.path.join(case_dir, expected_file))
            actual = mask(read(actual_path))
            if actual != expected:
                failures.append(f"file {path} differs:\n--- expected\n{expected}--- actual\n{actual}")
        for path in spec.get("absent", []):
            if os.path.exists(os.path.join(run_dir, path)):
                failures.append(f"file {path} should not exist")
        for path, expected in spec.get("modes", {}).items():
            actual = oct(os.lstat(os.path.join(run_dir, path)).st_mode & 0o7777)[2:]
            if actual != expected:
                failures.append(f"{path} has mode {actual}, expected {expected}")
        for folder, expected in spec.get("tree", {}).items():
            actual = tree(os.path.join(run_dir, folder))
            if actual != expected:
                failures.append(f"{folder} holds {actual}, expected {expected}")
        for archive, expected in spec.get("zip_entries", {}).items():
            failures.extend(check_zip(os.path.join(run_dir, archive), expected))
        for path, rule in spec.get("prefixes", {}).items():
            failures.extend(check_prefix(os.path.join(run_dir, path),
                                         os.path.join(run_dir, rule["of"]), rule))
        failures.extend(check_written_xml(case_dir, run_dir))

        if failures:
            print("\n".join(failures))
            print("--- full standard output\n" + stdout)
            print("--- standard error\n" + proc.stderr.decode(errors="replace"))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
