"""Prints a table from hyperfine's JSON files: median, spread and the ratio to
the first command of each group. Usage: report.py TITLE FILE.json..."""
import json
import statistics
import sys

title, files = sys.argv[1], sys.argv[2:]


def shown(seconds):
    return "%.3f s" % seconds if seconds >= 1 else "%.2f ms" % (seconds * 1000)


print("\n### " + title + "\n")
print("| command | median | min .. max | ratio to first |")
print("| --- | --- | --- | --- |")
for path in files:
    with open(path) as f:
        results = json.load(f)["results"]
    base = statistics.median(results[0]["times"])
    for r in results:
        median = statistics.median(r["times"])
        print("| `%s` | %s | %s .. %s | %.2f |"
              % (r["command"], shown(median), shown(min(r["times"])), shown(max(r["times"])), median / base))
