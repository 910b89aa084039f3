"""The adapters' own cost a call: labelcheck-validator and labelcheck-testlib
on a task and an answer, beside labelcheck run bare in a folder that holds
both. The three are interleaved, one of each a round, so that a busy moment
falls on all; each process is started with posix_spawn, the answer on
standard input from its file, as a judge gives a validator the team output.

Usage: adapter_cost.py BIN_DIR FOLDER ROUNDS   (FOLDER holds input.txt and
an accepted output.txt; the wrong answer is made here, "NO")
Prints, for the accepted answer and the wrong one, the median of a bare
call and each adapter's own cost (the median of the differences of the
rounds), in ms.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time


def run(argv, cwd, stdin_path):
    """Runs argv in cwd with stdin_path on standard input; its wall time."""
    with open(stdin_path, "rb") as given, open(os.devnull, "wb") as null:
        here = os.getcwd()
        os.chdir(cwd)
        try:
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, given.fileno(), 0),
                                               (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                               (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
            os.waitpid(pid, 0)
        finally:
            os.chdir(here)
        return time.perf_counter() - start


def main():
    bin_dir, source = (os.path.abspath(path) for path in sys.argv[1:3])
    rounds = int(sys.argv[3])
    labelcheck = os.path.join(bin_dir, "labelcheck")
    validator = os.path.join(bin_dir, "labelcheck-validator")
    testlib = os.path.join(bin_dir, "labelcheck-testlib")
    work = tempfile.mkdtemp()
    try:
        feedback = os.path.join(work, "feedback")
        os.mkdir(feedback)
        for case, answer in (("accepted", None), ("wrong answer", b"NO\n")):
            folder = os.path.join(work, case.replace(" ", "-"))
            os.mkdir(folder)
            shutil.copyfile(os.path.join(source, "input.txt"), os.path.join(folder, "input.txt"))
            output = os.path.join(folder, "output.txt")
            if answer is None:
                shutil.copyfile(os.path.join(source, "output.txt"), output)
            else:
                with open(output, "wb") as f:
                    f.write(answer)
            task = os.path.join(folder, "input.txt")
            bare, own_validator, own_testlib = [], [], []
            for _ in range(rounds):
                b = run([labelcheck], folder, output)
                v = run([validator, task, "x", feedback], work, output)
                t = run([testlib, task, output, "x"], work, output)
                bare.append(b)
                own_validator.append(v - b)
                own_testlib.append(t - b)
            ms = lambda seconds: 1000 * seconds
            print("%s: bare labelcheck %.2f ms; own cost: labelcheck-validator %.2f ms, labelcheck-testlib %.2f ms"
                  " (medians of %d rounds)" % (case, ms(statistics.median(bare)), ms(statistics.median(own_validator)),
                                               ms(statistics.median(own_testlib)), rounds))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
