"""The judge's own cost a run: judgekit-judge on a task and a solution,
beside the same solution and labelcheck run bare in a folder that holds the
task (what a run costs with no judge at all). The two are interleaved, one of
each a round, so that a busy moment falls on both; each process is started
with posix_spawn, so the measuring costs the same on both sides (the bare
side starts two programs, the judge one).

Usage: judge_cost.py BIN_DIR TASK SOLUTION ROUNDS [JUDGE OPTION]...
Prints the medians in ms: bare, judged, and the judge's own cost (the
median of the differences of the rounds).
"""
import os
import shutil
import statistics
import sys
import tempfile
import time


def run(argv, cwd):
    """Runs argv in cwd and returns its wall time in seconds."""
    here = os.getcwd()
    os.chdir(cwd)
    try:
        with open(os.devnull, "r+b") as null:
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 0),
                                               (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                               (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
            os.waitpid(pid, 0)
            return time.perf_counter() - start
    finally:
        os.chdir(here)


def main():
    bin_dir, task, solution = (os.path.abspath(path) for path in sys.argv[1:4])
    rounds = int(sys.argv[4])
    options = sys.argv[5:]
    judge, labelcheck = os.path.join(bin_dir, "judgekit-judge"), os.path.join(bin_dir, "labelcheck")
    bare = tempfile.mkdtemp()
    try:
        bare_times, judged_times = [], []
        for _ in range(rounds):
            shutil.copyfile(task, os.path.join(bare, "input.txt"))
            bare_times.append(run([solution], bare) + run([labelcheck], bare))
            judged_times.append(run([judge, *options, task, solution], bare))
        ms = lambda seconds: 1000 * seconds
        differences = [j - b for b, j in zip(bare_times, judged_times)]
        print("bare %.2f ms, judged %.2f ms, the judge's own %.2f ms (medians of %d rounds)" % (
            ms(statistics.median(bare_times)), ms(statistics.median(judged_times)),
            ms(statistics.median(differences)), rounds))
    finally:
        shutil.rmtree(bare)


if __name__ == "__main__":
    main()
