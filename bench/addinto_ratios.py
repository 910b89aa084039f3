"""Prints addinto_bench's medians (from its JSON output) as the time of one
item (an addition, or a step of a query) and as a ratio to one chained
addition of the path termcalc takes (Chained/addInto) in the same run.
Usage: addinto_ratios.py FILE.json"""
import json
import sys

with open(sys.argv[1]) as f:
    rows = [b for b in json.load(f)["benchmarks"]
            if b.get("aggregate_name") == "median" and not b.get("error_occurred")]
per_item = {b["run_name"]: 1e9 / b["items_per_second"] for b in rows}
chained = per_item["Chained/addInto"]

print("\n### termcalc's additions: median time per addition or per query step\n")
print("| benchmark | ns per item | in chained additions |")
print("| --- | --- | --- |")
for name, ns in per_item.items():
    print("| `%s` | %.1f | %.2f |" % (name, ns, ns / chained))
