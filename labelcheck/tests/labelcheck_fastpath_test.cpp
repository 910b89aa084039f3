// Differential test of the label line's fast path. The program judges lines
// of plain labels many bytes at a time and hands anything unusual to the
// exact reading, byte by byte; labelcheck_exact is the same program built
// with the fast path left out. The fast path is built twice, for the
// processors with AVX2 and for every x86-64 processor, and the program runs
// the one its processor can; labelcheck_baseline has only the second. On
// random label lines, plain labels with now and then something unusual and
// perhaps one faulty token (often close to where a block of the line ends),
// each must write the same bytes and end with the same status as the exact
// reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

constexpr size_t Block = 65536;  // the program reads the label line in blocks of this size

struct Outcome {
    std::string out;
    std::string err;
    int status;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "status " << o.status << ", out " << kit::visible(o.out) << ", err " << kit::visible(o.err);
}

Outcome judge(const char* program, const kit::TempDir& dir)
{
    kit::RunOptions options;
    options.dir = dir.path();
    kit::RunResult run = kit::runProgram({program}, options);
    EXPECT_TRUE(run.exited) << program << ": signal " << run.signal;
    return {run.out, run.err, run.exitCode};
}

class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // A number from low to high, inclusive.
    long between(long low, long high)
    {
        return low + static_cast<long>(engine_() % static_cast<uint64_t>(high - low + 1));
    }
    bool chance(int percent) { return between(1, 100) <= percent; }

private:
    std::mt19937_64 engine_;
};

// Tokens with something unusual that still read as a label (when m is at
// least 1): the fast path must leave them to the exact reading or read them
// the same way.
std::string unusualLabel(Random& random, long m)
{
    const std::string kinds[] = {"1\t", "1\r", std::string("1\0", 2), "1x", "1\xff", "\t1", "\r\v1", "+1",
                                 "001", "0000001", "000000000001", "M", "SPACES", "+0007", "\t+12", "\f\v007\r",
                                 "+M", "0M", "Mx", "1-", "1+", "\t\t0001\t", "LONG_TAIL", "LONG_ZEROS"};
    std::string kind = kinds[random.between(0, std::size(kinds) - 1)];
    std::string mDigits = std::to_string(m);
    if (kind == "M")
        return mDigits;
    if (kind == "+M")
        return "+" + mDigits;
    if (kind == "0M")
        return "0" + mDigits;
    if (kind == "Mx")
        return mDigits + "x";
    if (kind == "SPACES")
        return std::string(random.between(2, 200), ' ');
    // The rest of a token after its number, passed over unread: it may
    // reach past a block's end.
    if (kind == "LONG_TAIL")
        return std::string("1").append(random.between(1, 300), random.chance(50) ? 'x' : '\0');
    if (kind == "LONG_ZEROS")
        return std::string(random.between(1, 300), '0') + "1";
    return kind;
}

// Tokens that end the run with verdict 2 or 3, or end the line, each kind as
// likely as the others. A line holds at most one: if the fast path let it
// pass, the run would end otherwise, most often with the count.
std::string faultyToken(Random& random, long m)
{
    const std::string kinds[] = {"\t", "\r", "\v", "\f", std::string(1, '\0'), "x", "+", "-", "\x80", "\xff",
                                 "/", ":", "\n", "-1", "-0", "0", "00", "0000", "00000", "M+1", "10000",
                                 "4294967297", "2147483647", "999999999999", "+\t1", "\t-1", "-x", "+-1",
                                 "\t\r", "0x1", "+0", "\t0", "EARLY"};
    std::string kind = kinds[random.between(0, std::size(kinds) - 1)];
    if (kind == "M+1")
        return std::to_string(m + 1);
    // Tokens decided by their first bytes, with a long rest that is never
    // read: a bad character, a number below 1, one above m.
    if (kind == "EARLY") {
        const std::string starts[] = {"x", "+x", "-5", std::to_string(m + 1), "99999", "0y"};
        std::string start = starts[random.between(0, std::size(starts) - 1)];
        return start.append(random.between(1, 300), random.chance(50) ? '9' : 'z');
    }
    return kind;
}

// A label line of about the given length: labels of 1..m between single
// spaces, mostly, with unusual labels now and then and perhaps one faulty
// token, often close to where a block of the line ends.
std::string randomLine(Random& random, long m, size_t length, int unusualPercent)
{
    std::string line;
    size_t faultAt = static_cast<size_t>(random.between(0, static_cast<long>(length)));
    if (length > Block && random.chance(50))
        faultAt = Block - static_cast<size_t>(random.between(-4, 70));
    bool faulty = random.chance(80);
    while (line.size() < length) {
        if (!line.empty())
            line += random.chance(90) ? " " : std::string(random.between(2, 5), ' ');
        if (faulty && line.size() >= faultAt) {
            line += faultyToken(random, m);
            faulty = false;
        } else if (random.chance(unusualPercent)) {
            line += unusualLabel(random, m);
        } else {
            line += std::to_string(random.between(1, std::max(m, 1L)));
        }
    }
    return line;
}

// Runs both programs on random lines of up to maxLength bytes, some exactly
// as long as the blocks they cross.
void compareOnRandomLines(uint32_t seed, int runs, size_t maxLength)
{
    // Values of m with 0 to 4 digits, and their edges.
    const long ms[] = {0, 1, 9, 10, 99, 100, 999, 1000, 1234, 1499, 1500};
    const int unusualPercents[] = {0, 1, 2, 5, 20};
    Random random(seed);
    for (int run = 0; run < runs; ++run) {
        long m = ms[random.between(0, std::size(ms) - 1)];
        std::string task = "2 " + std::to_string(m) + "\n";
        for (long e = 0; e < m; ++e)
            task += "1 2\n";

        size_t length = static_cast<size_t>(random.between(1, static_cast<long>(maxLength)));
        std::string line = randomLine(random, m, length, unusualPercents[random.between(0, 4)]);
        if (line.size() > Block && random.chance(20))
            line.resize(Block + (random.chance(50) ? 0 : 1) - (random.chance(50) ? 0 : 1));
        std::string answer = "YES\n" + line;
        if (random.chance(80))
            answer += random.chance(50) ? "\n" : "\nx\n";  // the line after is never read

        kit::TempDir dir;
        dir.write("input.txt", task);
        dir.write("output.txt", answer);
        Outcome exact = judge(LABELCHECK_EXACT, dir);
        for (const char* fast : {LABELCHECK, LABELCHECK_BASELINE})
            ASSERT_EQ(judge(fast, dir), exact)
                << fast << ": run " << run << ", m = " << m << ", line of " << line.size() << " bytes";
    }
}

// Regression: the fast path stored the label of a token that runs on past
// its window into the table of labels even when the table was full. The
// checker's table holds 1500 labels; once they are taken it hands the fast
// path no table at all, and the fast path wrote through it and crashed. The
// exact reading takes the labels up to where a block ends when a token goes
// on across it, so the fast path begins after that token: here label m or
// m + 1 of m = 1500, made of zeros that end from before the fast path's last
// window of the block to past a window into the next block. The token after
// it, label m + 1 or m + 2, goes on past its window: a tail, or zeros or
// white space before its number. Each run must give verdict 4, as the exact
// reading does.
TEST(LabelcheckFastPath, LongLabelPastAFullTableIsOnlyCounted)
{
    const long m = 1500;
    std::string task = "2 " + std::to_string(m) + "\n";
    for (long e = 0; e < m; ++e)
        task += "1 2\n";
    const std::string longTokens[] = {"1" + std::string(100, 'x'), std::string(100, '0') + "1",
                                      std::string(100, '\t') + "1"};
    int kind = 0;
    for (long before : {m - 1, m})
        // The token across the block end: shorter than a window, or longer.
        for (size_t length : {2, 200})
            for (long end = -72; end <= 72; ++end) {
                // Labels, then spaces up to the token across the block end,
                // which ends `end` bytes from it; "YES\n" is in the block.
                std::string line;
                for (long label = 0; label < before; ++label)
                    line += "7 ";
                size_t start = static_cast<size_t>(static_cast<long>(Block) + end) - length - 4;
                line.append(start - line.size(), ' ');
                line += std::string(length - 1, '0') + "1 " + longTokens[kind++ % std::size(longTokens)] + " 7";

                kit::TempDir dir;
                dir.write("input.txt", task);
                dir.write("output.txt", "YES\n" + line + "\n");
                Outcome exact = judge(LABELCHECK_EXACT, dir);
                ASSERT_EQ(exact.err, "Pascal system error 4\n");
                for (const char* fast : {LABELCHECK, LABELCHECK_BASELINE})
                    ASSERT_EQ(judge(fast, dir), exact) << fast << ": " << before << " labels, then a token of "
                                                       << length << " bytes ending " << end
                                                       << " bytes from the block end, then "
                                                       << kit::visible(line.substr(start + length + 1, 3));
            }
}

TEST(LabelcheckFastPath, AgreesWithTheExactReadingOnShortLines)
{
    compareOnRandomLines(5, 200, 4000);
}

TEST(LabelcheckFastPath, AgreesWithTheExactReadingAcrossBlockEnds)
{
    compareOnRandomLines(6, 80, 2 * Block + 300);
}

}  // namespace
