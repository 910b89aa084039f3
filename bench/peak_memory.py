"""Runs a command and prints its peak resident memory in KiB, as GNU time
measures it (a child of Python would count Python's own memory, which Linux
keeps across the exec). Usage: peak_memory.py DIR COMMAND... (DIR is the
working directory)."""
import subprocess
import sys
import tempfile

with tempfile.NamedTemporaryFile("r") as report:
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *sys.argv[2:]],
                   cwd=sys.argv[1], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(report.read().split()[-1])
