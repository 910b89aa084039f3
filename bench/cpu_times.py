"""Times labelcheck against cat of the same answer in CPU time (user and
system), side by side: in each folder, ROUNDS rounds of one run of each in
turn, standard output and error to /dev/null. The least time of each is
shown: on a machine shared with other work it is the one disturbed least.
Usage: cpu_times.py ROUNDS LABELCHECK FOLDER..."""
import os
import subprocess
import sys

rounds, labelcheck, folders = int(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3:]


def cpu_seconds(argv, folder):
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, cwd=folder, stdin=subprocess.DEVNULL, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    return usage.ru_utime + usage.ru_stime


def shown(seconds):
    return "%.1f ms" % (seconds * 1000)


print("| answer | cat output.txt | labelcheck | ratio |")
print("| --- | --- | --- | --- |")
for folder in folders:
    least = {"cat": float("inf"), "labelcheck": float("inf")}
    for _ in range(rounds):
        least["cat"] = min(least["cat"], cpu_seconds(["cat", "output.txt"], folder))
        least["labelcheck"] = min(least["labelcheck"], cpu_seconds([labelcheck], folder))
    print("| %s | %s | %s | %.2f |" % (os.path.basename(folder), shown(least["cat"]), shown(least["labelcheck"]),
                                       least["labelcheck"] / least["cat"]))
