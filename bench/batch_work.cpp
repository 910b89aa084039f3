// A solution with a fixed amount of work, for the batch benchmark: a few
// tenths of a second of arithmetic on one core, the same on every run, then
// an answer (a wrong one: the verdict does not matter here).
#include <cstdio>

int main() {
    volatile unsigned long x = 1;
    for (unsigned long i = 0; i < 150000000UL; ++i) x = x * 6364136223846793005UL + 1442695040888963407UL;
    if (std::FILE* out = std::fopen("output.txt", "w")) {
        std::fprintf(out, "NO\n");
        std::fclose(out);
    }
    return static_cast<int>(x & 1);
}
