"""Prints what each command after the first of a hyperfine JSON file costs on
top of the first: the difference of the median wall-clock times, and of the
mean processor time (user and system), which a loaded machine disturbs less.
Usage: overhead.py FILE.json..."""
import json
import statistics
import sys

print("\n| command | wall clock over the first (median) | processor time over the first (mean) |")
print("| --- | --- | --- |")
for path in sys.argv[1:]:
    with open(path) as f:
        first, *rest = json.load(f)["results"]
    for r in rest:
        wall = statistics.median(r["times"]) - statistics.median(first["times"])
        cpu = r["user"] + r["system"] - first["user"] - first["system"]
        print("| `%s` | %+.2f ms | %+.2f ms |" % (r["command"], wall * 1000, cpu * 1000))
