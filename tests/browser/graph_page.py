#!/usr/bin/env python3
"""Opens the graph page in headless chromium and checks what it draws.

    graph_page.py KORVEL_BINARY OUTPUT_FOLDER

Writes the page of graph_example.toml (a group, a loop, events and a job name
that tries to break out of the script) and of a generated package of 500
jobs, opens them from file:// in the system's chromium, driven over the
DevTools protocol on a pipe (standard library only), and checks the SVG
nodes and edges, that no script error was raised, that clicking the group
node opens its diagram, and that the 500-job page draws in under 5 seconds.
Screenshots are left in OUTPUT_FOLDER. Exits 77 (skipped) when the binary
was built without the script library.
"""
import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SKIP = 77
WAIT_SECONDS = 60
BIG_JOBS = 500
BIG_LIMIT_SECONDS = 5.0

HOSTILE = "Load `${window.pwned=1}` \"q\" \\ '</script><script>window.pwned=2</script>"

MAIN_NODES = {"Extract", HOSTILE, "Nightly group", "Retry loop", "Alert", "Cleanup"}
# (from, to): (colour, label); colour None is a plain thick edge.
MAIN_EDGES = {
    ("Extract", "Alert"): ("red", "(on error)"),
    ("Alert", "Cleanup"): (None, ""),
    ("Extract", "Nightly group"): (None, ""),
    (HOSTILE, "Nightly group"): ("green", "(on success)"),
    ("Nightly group", "Retry loop"): (None, ""),
    ("Retry loop", "Retry loop"): ("red", "(on error)"),
}
GROUP_NODES = {"Count", "Report"}
GROUP_EDGES = {("Count", "Report"): (None, "")}

# What the page drew: nodes by their shown text with shape and fill, edges by
# the texts of their ends with colour, width and label.
READ_SVG = """(() => {
  const svg = document.querySelector('body > svg');
  if (!svg) return null;
  const nodes = {};
  for (const g of svg.querySelectorAll('g.node')) {
    const shape = g.querySelector('polygon, path, ellipse');
    nodes[g.querySelector('title').textContent] = {
      text: [...g.querySelectorAll('text')].map(t => t.textContent).join(''),
      fill: shape ? shape.getAttribute('fill') : null,
      href: (g.querySelector('a') || {getAttribute: () => null}).getAttribute('xlink:href'),
    };
  }
  const edges = [];
  for (const g of svg.querySelectorAll('g.edge')) {
    const path = g.querySelector('path');
    edges.push({
      title: g.querySelector('title').textContent,
      stroke: path.getAttribute('stroke'),
      width: path.getAttribute('stroke-width'),
      label: [...g.querySelectorAll('text')].map(t => t.textContent).join('').trim(),
    });
  }
  return {title: document.getElementById('h1_title').textContent, search: location.search,
          nodes, edges, pwned: window.pwned === undefined ? null : window.pwned};
})()"""


class Browser:
    """Chromium over --remote-debugging-pipe: JSON messages ending in NUL."""

    def __init__(self, chromium, profile):
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()

        def child_fds():
            # The protocol's fixed descriptors: 3 to read, 4 to write.
            read_end = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--remote-debugging-pipe",
             f"--user-data-dir={profile}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=child_fds, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self._buffer = b""
        self._next_id = 0
        self.events = []
        self.session = None

    def call(self, method, params=None, session=True, timeout=WAIT_SECONDS):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_child, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def _read(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._from_child], [], [], left)[0]:
                raise TimeoutError("chromium did not answer")
            chunk = os.read(self._from_child, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium closed the pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def open_tab(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(f"{domain}.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise RuntimeError(f"evaluation failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, accept, what):
        deadline = time.monotonic() + WAIT_SECONDS
        last_error = None
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(expression)
                if accept(value):
                    return value
            except RuntimeError as error:
                # A page being replaced has no context to evaluate in.
                last_error = error
            time.sleep(0.05)
        raise TimeoutError(f"the page never showed {what} (last error: {last_error})")

    def script_errors(self):
        errors = []
        for event in self.events:
            method, params = event["method"], event.get("params", {})
            if method == "Runtime.exceptionThrown":
                errors.append(params["exceptionDetails"].get("exception", {}).get(
                    "description", params["exceptionDetails"].get("text")))
            elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                errors.append(" ".join(str(a.get("value", a.get("description")))
                                       for a in params.get("args", [])))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                errors.append(params["entry"].get("text"))
        return errors

    def screenshot(self, path):
        shot = self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
        Path(path).write_bytes(base64.b64decode(shot["data"]))

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=10)
        except (RuntimeError, TimeoutError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_child)
        os.close(self._from_child)


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}: got {actual!r}, expected {expected!r}")


def draw(korvel, package, page):
    run = subprocess.run([korvel, "-f", str(package), "-g", str(page)], capture_output=True,
                         text=True, timeout=120)
    if run.returncode != 0:
        if "error reading viz lib" in run.stdout + run.stderr:
            print("SKIP: this build has no script library for the graph page")
            sys.exit(SKIP)
        raise RuntimeError(f"korvel -g failed ({run.returncode}):\n{run.stdout}{run.stderr}")


def drawn_graph(svg):
    """Node texts, and edges by the texts of their ends."""
    text_of = {title: node["text"] for title, node in svg["nodes"].items()}
    edges = {}
    for edge in svg["edges"]:
        source, target = edge["title"].split("->")
        colour = None if edge["width"] == "3" else edge["stroke"]
        edges[(text_of[source], text_of[target])] = (colour, edge["label"])
    return set(text_of.values()), edges


def check_example(browser, page, out_dir, checks):
    browser.call("Page.navigate", {"url": page.as_uri()})
    svg = browser.wait_for(READ_SVG, lambda v: v is not None, "the main diagram")
    checks.equal("main title", svg["title"], "Main workflow")
    nodes, edges = drawn_graph(svg)
    checks.equal("main nodes", nodes, MAIN_NODES)
    checks.equal("main edges", edges, MAIN_EDGES)
    by_text = {node["text"]: node for node in svg["nodes"].values()}
    checks.equal("disabled job fill", by_text["Cleanup"]["fill"], "gray")
    checks.equal("group link", by_text["Nightly group"]["href"], "?n=nightly")
    checks.equal("loop link", by_text["Retry loop"]["href"], "?n=retry")
    checks.equal("hostile name ran no script", svg["pwned"], None)
    browser.screenshot(out_dir / "graph_main.png")

    # A real click on the group node's text opens the group's diagram.
    box = browser.evaluate("""(() => {
      for (const g of document.querySelectorAll('g.node')) {
        if (g.querySelector('title').textContent === 'Nightly group') {
          const r = g.querySelector('text').getBoundingClientRect();
          return {x: r.x + r.width / 2, y: r.y + r.height / 2};
        }
      }
      return null;
    })()""")
    if box is None:
        checks.failures.append("no group node to click")
        return
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", {"type": kind, "x": box["x"], "y": box["y"],
                                                  "button": "left", "clickCount": 1})
    svg = browser.wait_for(READ_SVG, lambda v: v is not None and v["search"] == "?n=nightly",
                           "the group's diagram after the click")
    checks.equal("group title", svg["title"], "Group: Nightly group")
    nodes, edges = drawn_graph(svg)
    checks.equal("group nodes", nodes, GROUP_NODES)
    checks.equal("group edges", edges, GROUP_EDGES)
    browser.screenshot(out_dir / "graph_group.png")


def big_package(path):
    """500 jobs: a start workflow of 200 stages of 2 jobs, every other
    stage's first job with an error event that runs a job of its own."""
    lines = []
    stages = []
    for stage in range(200):
        ids = [f"job_{stage}_{k}" for k in range(2)]
        stages.append(",".join(ids))
        for k, job_id in enumerate(ids):
            lines += ["[[jobs]]", f'id = "{job_id}"', f'name = "Job {stage}.{k}"', 'type = "delay"']
            if k == 0 and stage % 2 == 0:
                lines.append(f'event_error = {{ exec_workflow = "on_error_{stage}" }}')
        if stage % 2 == 0:
            lines += ["[[jobs]]", f'id = "on_error_{stage}"', 'type = "delay"']
    path.write_text(f'exec_workflow = "{":".join(stages)}"\n\n' + "\n".join(lines) + "\n")


def renderer_cpu_seconds(browser):
    info = browser.call("SystemInfo.getProcessInfo", session=False)["processInfo"]
    return {p["id"]: p["cpuTime"] for p in info if p["type"] == "renderer"}


def check_big(browser, korvel, work, out_dir, checks):
    """The CPU time the page's renderers spend is the time the page takes on
    a machine of its own; the wall time is printed beside it, since other
    work on a shared machine stretches it."""
    package = work / "big.toml"
    big_package(package)
    page = work / "big.html"
    draw(korvel, package, page)
    before = renderer_cpu_seconds(browser)
    started = time.monotonic()
    browser.call("Page.navigate", {"url": page.as_uri()})
    svg = browser.wait_for(READ_SVG, lambda v: v is not None, "the 500-job diagram")
    wall = time.monotonic() - started
    after = renderer_cpu_seconds(browser)
    cpu = sum(seconds - before.get(pid, 0.0) for pid, seconds in after.items())
    print(f"500-job page drawn with {cpu:.2f} s of renderer CPU time in {wall:.2f} s "
          f"(load average {os.getloadavg()[0]:.1f})")
    checks.equal("500-job node count", len(svg["nodes"]), BIG_JOBS)
    if cpu >= BIG_LIMIT_SECONDS:
        checks.failures.append(f"500-job page took {cpu:.2f} s of CPU, limit {BIG_LIMIT_SECONDS} s")
    browser.screenshot(out_dir / "graph_500_jobs.png")


def main():
    korvel, out_dir = sys.argv[1], Path(sys.argv[2])
    out_dir.mkdir(parents=True, exist_ok=True)
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium not found on PATH: scripts/install-deps.sh installs it")
        return 1
    with tempfile.TemporaryDirectory(prefix="korvel-graph-") as tmp:
        work = Path(tmp)
        page = work / "graph.html"
        draw(korvel, HERE / "graph_example.toml", page)
        browser = Browser(chromium, work / "profile")
        checks = Checks()
        try:
            browser.open_tab()
            check_example(browser, page, out_dir, checks)
            check_big(browser, korvel, work, out_dir, checks)
            checks.equal("script errors", browser.script_errors(), [])
        finally:
            browser.close()
    for failure in checks.failures:
        print("FAIL:", failure)
    print(f"screenshots in {out_dir}")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
