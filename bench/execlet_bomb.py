#!/usr/bin/env python3
"""How soon execlet is back after a program that leaves a fork bomb behind.

    bench/execlet_bomb.py EXECLET CHILD [RUNS]

EXECLET is the execlet to measure, CHILD the test child it runs (the build's
tests/execlet_child, made with KIT_TESTS=ON): its "bomb" mode forks at once or
every millisecond and ends a tenth of a second after it started. Each kind
(two paces, three process limits) runs RUNS times (20 unless given), under a
process limit that leaves the bomb that many slots: as root as user nobody
(root is exempt from the limit), otherwise as the caller. A run passes when
execlet is back with no byte after the report and nothing of the bomb is
left. Prints, per kind, the runs that passed and the seconds from the
program's end to execlet's return (median and largest).

Exit status: 0 every run passed, 1 a run failed, 2 the measurement itself
could not be made (the reason on standard error).
"""

import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

NOBODY = 65534


def processes_of(uid):
    count = 0
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/status") as status:
                for line in status:
                    if line.startswith("Uid:"):
                        count += int(line.split()[1]) == uid
                        break
        except (OSError, ValueError):
            pass
    return count


def marked(marker):
    found = []
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/cmdline", "rb") as cmdline:
                if marker.encode() in cmdline.read().split(b"\0"):
                    found.append(int(name))
        except (OSError, ValueError):
            pass
    return found


def run_once(execlet, child, delay, slots, end, marker):
    """One run: (passed, seconds from the program's end to execlet's return, why)."""
    uid = NOBODY if os.geteuid() == 0 else os.getuid()
    limit = processes_of(uid) + slots

    def become_limited():
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)

    process = subprocess.Popen([execlet, "x", child, "bomb", delay, end, marker], stdout=subprocess.PIPE,
                               preexec_fn=become_limited)
    out = process.stdout.read()
    process.wait()
    back = time.monotonic()
    left = marked(marker)
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    try:
        with open(marker + ".end") as ended:
            seconds = back - float(ended.read())
    except (OSError, ValueError):
        return False, 0.0, "the program never ended"
    expected = b"" if end == "exit" else b"Run-time error: Segmentation fault\n"
    if out != expected:
        return False, seconds, f"output {out[:60]!r}"
    if left:
        return False, seconds, f"{len(left)} processes left"
    return True, seconds, ""


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    execlet, child = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 20
    for path in (execlet, child):
        if not os.access(path, os.X_OK):
            print(f"execlet_bomb: {path} is not a program", file=sys.stderr)
            return 2
    work = tempfile.mkdtemp(prefix="execlet-bomb-")
    os.chmod(work, 0o1777)
    failed = False
    try:
        print("| forks | slots | ends by | passed | back after the program's end: median, largest (s) |")
        print("|---|---|---|---|---|")
        for delay in ("0", "1"):
            for slots in (20, 50, 300):
                end = "exit" if (slots == 50) == (delay == "1") else "11"
                times = []
                passed = 0
                for run in range(runs):
                    ok, seconds, why = run_once(execlet, child, delay, slots, end, f"{work}/m-{delay}-{slots}-{run}")
                    passed += ok
                    times.append(seconds)
                    if not ok:
                        failed = True
                        print(f"run {run}, every {delay} ms, {slots} slots: {why}", file=sys.stderr)
                pace = "at once" if delay == "0" else "every ms"
                print(f"| {pace} | {slots} | {end} | {passed}/{runs} | "
                      f"{statistics.median(times):.2f}, {max(times):.2f} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
