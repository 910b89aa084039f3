"""Writes the benchmark inputs into a folder, always the same bytes (fixed seeds).

termcalc: three streams of 100,000 queries each.
labelcheck: the largest task (n = 50, m = 1500, repeated edges and loops) with
an accepted answer, a 1 MB and a 100 MB label line of plain labels, 100 MB
lines of labels with a sign, a leading zero, a carriage return or a trailing
letter, 100 MB lines where a token longer than the fast path's 64-byte
window stands before every few short labels, and 100 MB lines of tokens
whose number ends at the last byte of the window that begins at the token
(all judged to the end: every token is read before the count is found
wrong).
"""
import math
import os
import random
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def queries(seed, low, high, count=100_000):
    rng = random.Random(seed)
    return " ".join(str(rng.randint(low, high)) for _ in range(count)).encode() + b"\n"


write("termcalc-random.txt", queries(1, 0, 498))
write("termcalc-498.txt", b"498\n" * 100_000)
write("termcalc-small.txt", queries(2, 0, 20))


def accepted(n, edges, labels):
    # The task's rule: at each vertex with two or more distinct neighbours the
    # labels of the first edge to each neighbour have gcd 1.
    first = {}
    for (a, b), label in zip(edges, labels):
        first.setdefault((a, b), label)
        first.setdefault((b, a), label)
    for v in range(1, n + 1):
        seen = [first[(v, w)] for w in range(1, n + 1) if (v, w) in first]
        if len(seen) > 1 and math.gcd(*seen) != 1:
            return False
    return True


rng = random.Random(3)
n, m = 50, 1500
while True:
    edges = [(rng.randint(1, n), rng.randint(1, n)) for _ in range(m)]
    labels = list(range(1, m + 1))
    rng.shuffle(labels)
    if accepted(n, edges, labels):
        break
task = "%d %d\n" % (n, m) + "".join("%d %d\n" % e for e in edges)
os.makedirs(os.path.join(out, "largest"), exist_ok=True)
write("largest/input.txt", task.encode())
write("largest/output.txt", ("YES\n" + " ".join(map(str, labels)) + "\n").encode())


# Each label of a line is written with one of these forms: plain digits, or
# digits with something that does not change how the label reads.
forms = {
    "plain": "%d",
    "signs": "+%d",
    "zeros": "0%d",
    "cr": "%d\r",
    "letters": "%dx",
}


def label_line(size, seed, form="%d"):
    rng = random.Random(seed)
    chunk = " ".join(form % rng.randint(1, m) for _ in range(200_000)).encode() + b" "
    line = (chunk * (size // len(chunk) + 1))[:size]
    return b"YES\n" + line[:line.rindex(b" ")].rstrip(b" ") + b" 1\n"


def answer_folder(name, answer):
    os.makedirs(os.path.join(out, name), exist_ok=True)
    write(name + "/input.txt", task.encode())
    write(name + "/output.txt", answer)


answer_folder("line-1mb", label_line(1 << 20, 4))
for kind, form in forms.items():
    answer_folder("line-100mb" + ("" if kind == "plain" else "-" + kind), label_line(100 * 10**6, 4, form))


# A token longer than a window, then short labels: the exact reading passes
# over the long token and must hand the labels after it back to the fast path.
long65 = "1" + "x" * 64
shapes = {
    "long65": long65 + " 1" * 31,
    "long65-signs": long65 + " +1" * 21,
    "long65-zeros": long65 + " 01" * 21,
    "long65-tabs": long65 + " \t1" * 21,
    "tabs64": "\t" * 64 + "1" + " 1" * 31,
    "long100": "1" + "x" * 99 + " 1" * 31,
}


def repeated_line(size, unit):
    unit = (unit if isinstance(unit, bytes) else unit.encode()) + b" "
    line = (unit * (size // len(unit) + 1))[:size]
    return b"YES\n" + line[:line.rindex(b" ")].rstrip(b" ") + b" 1\n"


# Tokens whose number ends at the 64th byte from the token's start, the last
# byte of a window that begins there, with a byte that is not a digit after
# it: white space, a plus sign and zeros, then 1234 and a letter; and such
# tokens of random make-up: white space of any kind, a plus sign or none,
# zeros, a label of 1..m, any byte but a digit, a space or a line feed.
shapes["end64"] = "\t" * 29 + "+" + "0" * 30 + "1234x"


def end64_random(seed, count=20_000):
    rng = random.Random(seed)
    tails = [b for b in range(256) if b not in b"0123456789 \n"]
    tokens = []
    for _ in range(count):
        number = str(rng.randint(1, m)).encode()
        sign = rng.choice([b"", b"+"])
        before = 64 - len(number) - len(sign)
        blank = rng.randint(0, before)
        white = bytes(rng.choice(b"\t\v\f\r") for _ in range(blank))
        tokens.append(white + sign + b"0" * (before - blank) + number + bytes([rng.choice(tails)]))
    return b" ".join(tokens)


shapes["end64-random"] = end64_random(5)


for kind, unit in shapes.items():
    answer_folder("line-100mb-" + kind, repeated_line(100 * 10**6, unit))
