"""Runs a command and prints its peak resident memory in KiB.
Usage: peak_memory.py DIR COMMAND... (DIR is the working directory)."""
import resource
import subprocess
import sys

subprocess.run(sys.argv[2:], cwd=sys.argv[1], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
