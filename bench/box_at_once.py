"""Runs COMMAND in each of N worker processes at once, RUNS times a worker,
and prints the median and the 90th percentile of one run's wall-clock time
in ms. The word {id} in COMMAND becomes the worker's number, so that each
worker can take a box of its own.
Usage: box_at_once.py N RUNS COMMAND..."""
import multiprocessing
import os
import statistics
import sys
import time


def work(worker, runs, command, results):
    argv = [word.replace("{id}", str(worker)) for word in command]
    null = os.open(os.devnull, os.O_RDWR)
    mine = []
    for _ in range(runs):
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status = os.waitpid(pid, 0)
        mine.append(time.perf_counter() - start)
        if os.waitstatus_to_exitcode(status) != 0:
            results.put(("failed", " ".join(argv)))
            return
    results.put(("times", mine))


if __name__ == "__main__":
    workers, runs, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    results = multiprocessing.Queue()
    processes = [multiprocessing.Process(target=work, args=(w, runs, command, results)) for w in range(workers)]
    for p in processes:
        p.start()
    times = []
    for _ in processes:
        kind, value = results.get()
        if kind == "failed":
            sys.exit("a run failed: " + value)
        times.extend(value)
    for p in processes:
        p.join()
    times.sort()
    print("%.2f %.2f" % (statistics.median(times) * 1000, times[int(len(times) * 0.9)] * 1000))
