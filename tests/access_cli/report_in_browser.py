"""zolv-access poll --report rendered by headless Chromium: a poll of the target simulator while it
refuses some requests and answers others late, its report loaded from the file, the page's DOM
checked for a plot per item and kind with points in each, its screenshot for the colours of the
lines and of the failed calls, and Chromium's network log for any request the page made.

The browser reaches nothing beyond this machine: its background services are off, every host
name maps to nothing, and when the test runs as root (where Chromium needs --no-sandbox) it runs
in a network namespace of its own with only loopback (unshare -n). A page that does reach out (a
control page of this script's own) must be caught by the same check.

    python3 report_in_browser.py --tool zolv-access --simulator zolv-target-sim
"""

import argparse
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CHROMIUM = "/usr/bin/chromium"
ITEMS = ["Seconds", "Pieces[1..8]", "OS.par01", "Pieces[3]"]
LINE_BLUE = (0x1F, 0x77, 0xB4)
FAILED_RED = (0xD6, 0x27, 0x28)

CONTROL_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="https://fonts.example.invalid/a.css">
<style>@font-face{font-family:F;src:url(http://fonts.example.invalid/f.woff)}body{font-family:F}</style>
</head><body>x<img src="http://127.0.0.1:9/a.png"></body></html>
"""


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def chromium(args, workdir, name):
    """Runs headless Chromium with a fresh profile and a network log; gives its stdout and the log."""
    profile = os.path.join(workdir, name + "-profile")
    netlog = os.path.join(workdir, name + "-netlog.json")
    command = [
        CHROMIUM, "--headless", "--disable-gpu", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        # Chromium still asks its own servers for the time and for extension updates; the time
        # query can be turned off, and neither gets past the resolver rules and the namespace.
        "--disable-features=MediaRouter,NetworkTimeServiceQuerying",
        "--host-resolver-rules=MAP * ~NOTFOUND",
        "--user-data-dir=" + profile, "--log-net-log=" + netlog,
        "--net-log-capture-mode=Everything", "--hide-scrollbars",
    ]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses root; the network namespace stands in for the network.
        command = ["unshare", "-n"] + command + ["--no-sandbox"]
    run = subprocess.run(command + args, capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, f"chromium {' '.join(args)} exited with {run.returncode}:\n"
                               f"{run.stderr[-3000:]}")
    with open(netlog, encoding="utf-8") as file:
        log = json.load(file)
    return run.stdout, log


def page_requests(log):
    """The URLs Chromium requested on behalf of the page (not its own background requests)."""
    names = {number: name for name, number in log["constants"]["logEventTypes"].items()}
    urls = []
    for event in log["events"]:
        params = event.get("params", {})
        if names.get(event["type"]) == "URL_REQUEST_START_JOB" and "url" in params:
            if params.get("initiator") != "not an origin":
                urls.append(params["url"])
    return urls


class Plots(html.parser.HTMLParser):
    """The report's plots: per <svg class="plot">, its kind, item and what it draws."""

    def __init__(self):
        super().__init__()
        self.plots = []
        self.inside = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "svg" and attrs.get("class") == "plot":
            self.inside = {"kind": attrs.get("data-plot"), "item": attrs.get("data-item"),
                           "points": 0, "failed": 0, "bars": 0, "marks": 0}
            self.plots.append(self.inside)
        elif self.inside is not None:
            cls = attrs.get("class", "")
            if tag == "polyline":
                self.inside["points"] += len(attrs.get("points", "").split())
            elif tag == "circle" and cls == "failed":
                self.inside["failed"] += 1
            elif tag == "circle":
                self.inside["points"] += 1
            elif tag == "rect" and cls in ("bar", "failed-bar"):
                self.inside["bars"] += 1
            elif tag == "line" and cls == "mark":
                self.inside["marks"] += 1

    def handle_endtag(self, tag):
        if tag == "svg":
            self.inside = None


def png_pixels(path):
    """The width, height and RGB rows of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(path, "rb") as file:
        data = file.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"unexpected PNG form {header}")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, step, rows


def colour_counts(path, colours):
    width, height, step, rows = png_pixels(path)
    counts = {colour: 0 for colour in colours}
    distinct = set()
    for row in rows:
        for x in range(0, width * step, step):
            pixel = (row[x], row[x + 1], row[x + 2])
            distinct.add(pixel)
            if pixel in counts:
                counts[pixel] += 1
    return counts, len(distinct)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--keep", help="copy the report and its screenshot into this folder")
    options = parser.parse_args()
    if not os.access(CHROMIUM, os.X_OK):
        raise Failed(f"{CHROMIUM} is not installed: Debian's chromium package is needed for this "
                     "test (scripts/install-deps.sh installs it)")
    if os.geteuid() == 0 and shutil.which("unshare") is None:
        raise Failed("unshare (util-linux) is needed to run the browser as root without a network")

    with tempfile.TemporaryDirectory(prefix="zal-report-browser-") as workdir:
        report = os.path.join(workdir, "report.html")
        # Every seventh request that touches Pieces refused; every 50th of OS.par01 answered
        # 20 ms late (within the 50 ms timeout).
        simulator = subprocess.Popen(
            [options.simulator, "--port", "0", "--exit-after", "120", "--quiet",
             "--fault", "exception=2,area=HR,from=102,to=109,every=7",
             "--fault", "delay=20,area=HR,from=122,to=123,every=50"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = simulator.stdout.readline().split()
            check(len(ready) == 3 and ready[0] == "ready", f"the simulator said {ready}")
            poll = subprocess.run(
                [options.tool, "--modbus", "127.0.0.1:" + ready[2], "--identity", "IR 0",
                 "--format", "json", "poll", "--count", "600", "--interval", "1",
                 "--report", report] + ITEMS,
                capture_output=True, text=True, timeout=120,
                env=dict(os.environ, XDG_CONFIG_HOME="/nonexistent", XDG_CONFIG_DIRS="/nonexistent"))
        finally:
            simulator.stdin.close()
            try:
                simulator.wait(timeout=5)
            except subprocess.TimeoutExpired:
                simulator.kill()
                simulator.wait()
        check(poll.returncode == 1, f"the poll exited with {poll.returncode}: {poll.stderr}")
        summary = json.loads(poll.stdout)
        check(summary["failed"].get("TargetRefused", 0) > 0, f"no refusals: {poll.stdout}")

        with open(report, encoding="utf-8") as file:
            page = file.read()
        for outside in ("<script", "<link", "src=", "href=", "url(", "@import", "http:", "https:"):
            check(outside not in page, f"the report holds {outside!r}")

        url = "file://" + report
        dom, log = chromium(["--dump-dom", url], workdir, "dom")
        check(page_requests(log) == [], f"the report made requests: {page_requests(log)}")
        plots = Plots()
        plots.feed(dom)
        kinds = [(p["kind"], p["item"]) for p in plots.plots]
        expected = [("distribution", None)]
        for item in ITEMS:
            expected += [("values", item), ("calls", item)]
        check(kinds == expected, f"the plots in the page: {kinds}, expected {expected}")
        for plot in plots.plots:
            drawn = plot["bars"] if plot["kind"] == "distribution" else plot["points"]
            check(drawn > 0, f"nothing drawn in {plot}")
        distribution = plots.plots[0]
        check(distribution["marks"] == 2, f"median and p99 not both marked: {distribution}")
        failed = {p["item"]: p["failed"] for p in plots.plots if p["kind"] == "calls"}
        check(failed["Pieces[1..8]"] > 0 and failed["Pieces[3]"] > 0,
              f"the refused calls are not marked: {failed}")
        check(failed["Seconds"] == 0 and failed["OS.par01"] == 0,
              f"calls that did not fail are marked: {failed}")

        screenshot = os.path.join(workdir, "report.png")
        chromium(["--window-size=1220,2600", "--screenshot=" + screenshot, url], workdir, "shot")
        check(os.path.getsize(screenshot) > 20000, "the screenshot is nearly empty")
        counts, distinct = colour_counts(screenshot, [LINE_BLUE, FAILED_RED])
        check(distinct > 50, f"the screenshot has {distinct} colours only")
        # The legends' swatches alone are some 250 blue and 150 red pixels.
        check(counts[LINE_BLUE] > 2000, f"the lines are hardly drawn: {counts[LINE_BLUE]} px")
        check(counts[FAILED_RED] > 1000,
              f"the failed calls are hardly drawn: {counts[FAILED_RED]} px")

        # The same check finds the requests of a page that reaches out.
        control = os.path.join(workdir, "control.html")
        with open(control, "w", encoding="utf-8") as file:
            file.write(CONTROL_PAGE)
        _, log = chromium(["--dump-dom", "file://" + control], workdir, "control")
        reached = page_requests(log)
        check(any("fonts.example.invalid" in u for u in reached) and
              any("127.0.0.1:9" in u for u in reached),
              f"the control page's requests were not seen: {reached}")

        if options.keep:
            shutil.copy(report, options.keep)
            shutil.copy(screenshot, options.keep)
        print(f"ok: {len(plots.plots)} plots, {sum(p['points'] for p in plots.plots)} points, "
              f"{sum(failed.values())} failed calls marked, {distinct} colours in the screenshot")


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
