#!/usr/bin/python3
# The correct solution (correct.cpp) in Python: it tries the orders of the
# labels 1..m until one passes, reading input.txt and writing output.txt.
# Made executable (chmod +x), the file is the solution a judge runs.
from itertools import permutations
from math import gcd

with open("input.txt") as task:
    numbers = task.read().split()
n, m = int(numbers[0]), int(numbers[1])
edges = [(int(numbers[2 + 2 * i]), int(numbers[3 + 2 * i])) for i in range(m)]


def coprime(label):
    # A vertex counts each distinct neighbour once, with the label of the
    # first edge to it; a loop makes a vertex its own neighbour.
    for v in range(1, n + 1):
        seen, divisor = set(), 0
        for (a, b), l in zip(edges, label):
            w = b if a == v else a if b == v else 0
            if w == 0 or w in seen:
                continue
            seen.add(w)
            divisor = gcd(divisor, l)
        if len(seen) >= 2 and divisor != 1:
            return False
    return True


with open("output.txt", "w") as out:
    for label in permutations(range(1, m + 1)):
        if coprime(label):
            out.write("YES\n" + " ".join(map(str, label)) + "\n")
            break
    else:
        out.write("NO\n")
