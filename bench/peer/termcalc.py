# termcalc's answers from the closed form a(N) = (2^(N+1) + (-1)^N) / 3 with
# Python's own big integers, for comparison only.
import sys

MOD = 10 ** 100
out = []
for token in sys.stdin.buffer.read().split():
    n = int(token)
    out.append(b"%d" % (((1 << (n + 1)) + (1 if n % 2 == 0 else -1)) // 3 % MOD))
out.append(b"")
sys.stdout.buffer.write(b"\n".join(out))
