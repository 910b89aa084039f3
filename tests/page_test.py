#!/usr/bin/env python3
"""BatchPage: the results page of a batch, as a person sees it in Chromium.

A batch of the example solutions (and one that prints HTML, under a name
full of HTML) on two tasks; the page is opened while the batch runs, and the
test watches it say "running" and reload itself until it says "complete".
Then, off what the browser shows: each cell of the matrix has the word and
the colour the legend gives its run's verdict in results.csv, its CPU time
and the limit that ended it; the standings are in order; a wrong answer is
read in English; a click on a cell reaches its run's row, and a click there
opens the run's kept file, as text even when the solution wrote HTML; and no
request of the page's goes anywhere but to the results' own files.

Usage: page_test.py SOURCE_DIR BUILD_DIR [SCREENSHOT]   (SCREENSHOT: also
write a picture of the page there, as docs/batch.md shows it)
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserError  # noqa: E402

source, build = (os.path.abspath(a) for a in sys.argv[1:3])
screenshot = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
failures = []


def fail(what):
    print("FAIL: " + what)
    failures.append(what)


work = tempfile.mkdtemp(prefix="page-test.")
try:
    solutions, tasks, results = (os.path.join(work, d) for d in ("solutions", "tasks", "results"))
    os.mkdir(solutions)
    os.mkdir(tasks)
    for s in ("correct", "wrong", "crashing", "slow", "stuck", "silent", "huge", "hog", "failing"):
        subprocess.run(["g++", "-O2", "-o", os.path.join(solutions, s),
                        os.path.join(source, "examples/solutions", s + ".cpp")], check=True)
    shutil.copy(os.path.join(source, "examples/solutions/correct.py"), os.path.join(solutions, "python"))
    # A solution that prints a page with a script, under a name that is
    # HTML too: neither may run in the organiser's browser.
    hostile = '<b>late & "x"'
    with open(os.path.join(work, "html.cpp"), "w") as f:
        f.write('#include <cstdio>\nint main() { std::puts("<html><script>document.title = \\"ran\\"; '
                'document.write(\\"RAN\\")</script></html>"); }\n')
    subprocess.run(["g++", "-O2", "-o", os.path.join(solutions, hostile), os.path.join(work, "html.cpp")], check=True)
    shutil.copy(os.path.join(source, "labelcheck/sample/accepted/input.txt"), os.path.join(tasks, "sample.txt"))
    with open(os.path.join(tasks, "triangle.txt"), "w") as f:
        f.write("3 3\n1 2\n2 3\n3 1\n")

    # The batch, boxed as root; the stuck solution keeps it running for its
    # wall clock, so the page is seen while it runs.
    env = dict(os.environ, PATH=os.path.join(build, "bin") + ":" + os.environ["PATH"])
    options = ["--wall-time", "4"] + ([] if os.geteuid() == 0 else ["--no-box"])
    batch = subprocess.Popen(["judgekit-batch", "-j", "4"] + options + [solutions, tasks, results], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    page = os.path.join(results, "results.html")
    url = "file://" + urllib.parse.quote(page)
    for _ in range(600):
        if os.path.exists(page) or batch.poll() is not None:
            break
        time.sleep(0.1)

    with Browser(width=1400, height=900, timeout=60) as browser:
        status = lambda: browser.eval("document.getElementById('status') && document.getElementById('status').innerText")
        browser.open(url)
        seen = [status()]
        # The page reloads itself while the batch runs: what it says follows.
        deadline = time.time() + 180
        while time.time() < deadline and not (seen[-1] or "").endswith("complete"):
            time.sleep(0.2)
            try:
                now = status()
            except BrowserError:  # between two loads
                continue
            if now != seen[-1]:
                seen.append(now)
        output = batch.communicate(timeout=180)[0].decode()
        if batch.returncode != 0:
            fail("the batch exits %d: %s" % (batch.returncode, output))
        total = 11 * 2
        if not seen[0] or not seen[0].endswith(" of %d runs, running" % total):
            fail("the page first says %r" % seen[0])
        if seen[-1] != "%d of %d runs, complete" % (total, total):
            fail("the page ends saying %r (it said %r)" % (seen[-1], seen))
        if len(seen) < 3:
            fail("the page did not follow the runs: it said %r" % seen)
        if browser.eval("document.querySelector('meta[http-equiv=refresh]') !== null"):
            fail("the complete page still reloads itself")

        # The matrix as it shows: a cell's text and colour, by the row's and
        # column's headings; the legend's word and colour of each verdict.
        shown = browser.eval("""(() => {
            const tasks = [...document.querySelectorAll('#matrix thead th')].slice(1).map(th => th.innerText);
            const cells = [];
            for (const tr of document.querySelectorAll('#matrix tbody tr')) {
                const solution = tr.querySelector('th').innerText;
                tr.querySelectorAll('td').forEach((td, i) => cells.push({solution, task: tasks[i],
                    text: td.innerText, colour: getComputedStyle(td).backgroundColor}));
            }
            const legend = {};
            for (const tr of document.querySelectorAll('#legend tbody tr')) {
                const td = tr.querySelectorAll('td');
                legend[td[2].innerText] = {word: td[1].innerText, colour: getComputedStyle(td[0]).backgroundColor};
            }
            return {cells, legend};
        })()""")
        with open(os.path.join(results, "results.csv"), newline="", encoding="utf-8") as f:
            rows = {(r["solution"], r["task"]): r for r in csv.DictReader(f)}
        cells = {(c["solution"], c["task"]): c for c in shown["cells"]}
        if set(cells) != set(rows) or len(rows) != total:
            fail("the matrix shows %s, results.csv holds %s" % (sorted(cells), sorted(rows)))
        colours = {v["colour"] for v in shown["legend"].values()}
        if len(colours) != len(shown["legend"]):
            fail("two verdicts share a colour: %r" % shown["legend"])
        limit_names = {"cpu-time": "CPU limit", "wall-time": "wall clock limit", "memory": "memory limit",
                       "file-size": "output limit", "processes": "processes limit"}
        for key, r in sorted(rows.items()):
            cell, kind = cells.get(key), shown["legend"].get(r["verdict"])
            if cell is None or kind is None:
                fail("%s: no cell, or no legend for %r" % (key, r["verdict"]))
                continue
            word = kind["word"]
            if r["detail"].startswith("(Pascal system error "):
                word += " " + r["detail"].split()[3].rstrip("):")
            lines = cell["text"].split("\n")
            if lines[0] != word or cell["colour"] != kind["colour"]:
                fail("%s: the cell shows %r in %s; its row says %s, which the legend shows as %r in %s"
                     % (key, lines[0], cell["colour"], r["verdict"], word, kind["colour"]))
            if r["verdict"] != "judge error" and "%.3f s" % float(r["cpu_seconds"]) not in cell["text"]:
                fail("%s: the cell %r does not show its CPU time %s" % (key, cell["text"], r["cpu_seconds"]))
            if r["limit"] in limit_names and limit_names[r["limit"]] not in cell["text"]:
                fail("%s: the cell %r does not name the limit %s" % (key, cell["text"], r["limit"]))

        # The standings: tasks accepted, then their total CPU time, then name.
        order = browser.eval("[...document.querySelectorAll('#standings tbody tr')].map(tr => tr.children[1].innerText)")
        score = {}
        for (s, t), r in rows.items():
            accepted, cpu = score.get(s, (0, 0.0))
            if r["verdict"] == "accepted":
                accepted, cpu = accepted + 1, cpu + float(r["cpu_seconds"])
            score[s] = (accepted, cpu)
        want = sorted(score, key=lambda s: (-score[s][0], score[s][1], s.encode()))
        if order != want:
            fail("the standings' order is %r, not %r" % (order, want))

        # A cell leads to its run's row, with labelcheck's text read in
        # English, and the row to the run's own files.
        browser.click("#matrix tbody tr:nth-child(%d) td:nth-child(2) a" % (sorted(score).index("wrong") + 1))
        target = browser.eval("(() => { const tr = document.querySelector(':target'); "
                              "return tr && [...tr.children].map(td => td.innerText); })()")
        if not target or target[:3] != ["wrong", "sample.txt", "wrong answer"] or \
                not target[3].startswith("6 labels for 7 edges"):
            fail("the cell of wrong on sample.txt leads to %r" % target)
        row_id = browser.eval("document.querySelector(':target').id")
        browser.click("#%s a[href$='/output.txt']" % row_id)
        kept = os.path.join(results, "kept", "wrong", "sample.txt", "output.txt")
        with open(kept) as f:
            if browser.eval("document.body.innerText") != f.read():
                fail("the link to output.txt opened %s, showing %r" % (browser.url(), browser.eval("document.body.innerText")))
        browser.open(url)
        hostile_row = browser.eval("[...document.querySelectorAll('#runs tbody tr')].find(tr => "
                                   "tr.children[0].innerText === %r && tr.children[1].innerText === 'sample.txt').id"
                                   % hostile)
        browser.click("#%s a[href$='/stdout']" % hostile_row)
        with open(os.path.join(results, "kept", hostile, "sample.txt", "stdout")) as f:
            text = f.read()
        if browser.eval("document.body.innerText") != text or browser.eval("document.title") == "ran":
            fail("the solution's HTML on its standard output ran, or was not shown as it is: %r"
                 % browser.eval("document.body.innerText"))
        browser.open(url)
        if screenshot:
            browser.screenshot(screenshot, full_page=False)

        # Nothing left the results folder: each request is the page itself
        # (once a reload) or a file clicked.
        base = "file://" + urllib.parse.quote(results) + "/"
        strays = [u for u in browser.requests() if not u.startswith(base)]
        if strays:
            fail("the page made requests outside its folder: %r" % strays)
        clicked = {u for u in browser.requests() if u != url}
        if len(clicked) != 2:
            fail("requests other than the page and the two files clicked: %r" % sorted(clicked))
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d failures" % len(failures) if failures else "ok")
sys.exit(1 if failures else 0)
