"""Writes the tasks of the problem package into DATA/sample and DATA/secret,
always the same bytes (fixed seeds): the sample, then secret tasks with n and
m across their ranges, loops and repeated edges, a bare cycle, and the
largest. Every task's edges form one connected graph.

Usage: generate.py DATA
"""
import os
import random
import sys

data = sys.argv[1]


def write(folder, name, n, edges):
    os.makedirs(os.path.join(data, folder), exist_ok=True)
    with open(os.path.join(data, folder, name + ".in"), "w", newline="\n") as f:
        f.write("%d %d\n" % (n, len(edges)) + "".join("%d %d\n" % e for e in edges))


def connected(rng, n, vertices, m, loops=0.0, repeats=0.0):
    """m edges (m >= vertices - 1) joining a random set of the n vertices:
    a random tree first, then edges of which about the given shares are
    loops and repeats of an earlier edge; in a random order."""
    chosen = rng.sample(range(1, n + 1), vertices)
    edges = [(chosen[i], rng.choice(chosen[:i])) for i in range(1, vertices)]
    while len(edges) < m:
        r = rng.random()
        if r < loops:
            v = rng.choice(chosen)
            edges.append((v, v))
        elif r < loops + repeats and edges:
            a, b = rng.choice(edges)
            edges.append((b, a) if rng.random() < 0.5 else (a, b))
        else:
            edges.append((rng.choice(chosen), rng.choice(chosen)))
    rng.shuffle(edges)
    return edges


write("sample", "1", 3, [(1, 2), (2, 3), (3, 1)])
write("sample", "2", 4, [(1, 2), (2, 3), (3, 1), (3, 4), (4, 4), (2, 1)])

rng = random.Random(28)
secret = [
    ("01-one-vertex", 1, []),
    ("02-one-loop", 1, [(1, 1)]),
    ("03-one-edge", 2, [(2, 1)]),
    ("04-two-vertices-1500-edges", 2, [(1, 2) if k % 3 else (2, 1) for k in range(1500)]),
    ("05-path", 50, [(v, v + 1) for v in range(1, 50)]),
    ("06-cycle-50", 50, [(v, v % 50 + 1) for v in range(1, 51)]),
    ("07-cycle-3-isolated", 50, [(10, 20), (20, 30), (30, 10)]),
    ("08-star-loops", 50, [(1, v) for v in range(2, 51)] + [(v, v) for v in range(1, 51)]),
    ("09-complete-50", 50, [(a, b) for a in range(1, 51) for b in range(a + 1, 51)]),
    ("10-small-random", 5, connected(rng, 5, 5, 12, loops=0.2, repeats=0.2)),
    ("11-medium-random", 17, connected(rng, 17, 12, 80, loops=0.1, repeats=0.3)),
    ("12-sparse-random", 50, connected(rng, 50, 50, 60)),
    ("13-dense-random", 50, connected(rng, 50, 50, 1000, loops=0.05, repeats=0.1)),
    ("14-all-loops-repeats", 50, connected(rng, 50, 30, 1500, loops=0.4, repeats=0.4)),
]
# The largest: every pair of the 50 vertices, a loop at each, and 225 repeats.
largest = [(a, b) for a in range(1, 51) for b in range(a, 51)]
largest += [rng.choice(largest) for _ in range(1500 - len(largest))]
rng.shuffle(largest)
secret.append(("15-largest", 50, largest))
for name, n, edges in secret:
    write("secret", name, n, edges)
