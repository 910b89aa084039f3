"""Prints, from hyperfine's JSON files of two commands each (before, then
hardened), the mean user CPU time per run side by side. On a loaded machine
the wall-clock times mostly measure the wait for a processor; the processor
time each run spent in the program's own code is steadier.
Usage: user_time.py TITLE FILE.json..."""
import json
import sys

title, files = sys.argv[1], sys.argv[2:]
print("\n### " + title + "\n")
print("| command | before | hardened | ratio |")
print("| --- | --- | --- | --- |")
for path in files:
    with open(path) as f:
        before, after = json.load(f)["results"]
    print("| `%s` | %.2f ms | %.2f ms | %.2f |" % (after["command"], before["user"] * 1000, after["user"] * 1000,
                                             after["user"] / before["user"]))
