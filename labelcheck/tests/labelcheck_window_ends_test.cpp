// The fast path where a token's number ends at a window's end, in process:
// the checker's own code is compiled in. A token of white space, a plus sign
// and zeros, then a number, then a tail, stands after some labels, so that
// its number ends at every byte of the windows about it and just past them.
// Each build of the fast path reads the line, the exact reading reads on from
// where it vouched to, and together they must give what the exact reading
// alone gives: the same verdict, count and labels. A token that reads as a
// label in 1..m is the fast path's own: it must be taken by it, wherever it
// lies across the windows, not left to the exact reading.

#include "../labelcheck.cpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Outcome {
    int status;
    std::string verdict;  // the text on standard output
    int64_t count;
    std::vector<int32_t> labels;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "status " << o.status << ", verdict " << kit::visible(o.verdict) << ", " << o.count << " labels";
}

void readToEnd()
{
    readExactly(lbuff);
    endToken();
    P_halt(0);
}

// The exact reading of the line for m from byte `from` on, after the given
// labels were taken before it. Standard output goes to a buffer of its own.
Outcome readExactlyFrom(const std::string& line, int32_t lineM, int64_t from, const std::vector<int32_t>& before)
{
    EXPECT_LE(line.size(), sizeof buff);
    m = lineM;
    std::memcpy(buff, line.data(), line.size());
    lbuff = static_cast<int32_t>(line.size());
    lineEnded = true;
    c = static_cast<int32_t>(from) + 1;
    reading = Between;
    k = static_cast<int64_t>(before.size());
    std::copy(before.begin(), before.end(), &l[1]);

    // The verdict's error line says again what its text says.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    static std::FILE* err = std::fopen("/dev/null", "w");
    std::FILE* saved[] = {stdout, stderr};
    stdout = out;
    stderr = err;
    int status = P_runInProcess(readToEnd);
    stdout = saved[0];
    stderr = saved[1];
    std::fclose(out);
    std::string verdict(text, size);
    std::free(text);
    return {status, verdict, k, std::vector<int32_t>(&l[1], &l[1] + std::min<int64_t>(k, MaxEdges))};
}

// The fast path of the given build on the line, in a buffer of the line's
// exact size, then the exact reading from where it vouched to. vouched is
// set to how far the fast path went.
Outcome readFast(const std::string& line, int32_t lineM, fastpath::Build build, int64_t& vouched)
{
    std::unique_ptr<char[]> text(new char[line.size()]);
    std::memcpy(text.get(), line.data(), line.size());
    std::vector<int32_t> taken(MaxEdges);
    fastpath::Vouched v = fastpath::vouchLabels(fastpath::limitFor(lineM, build), text.get(),
                                                static_cast<int64_t>(line.size()), taken.data(), MaxEdges);
    taken.resize(static_cast<size_t>(v.labels));
    vouched = v.bytes;
    return readExactlyFrom(line, lineM, v.bytes, taken);
}

// What stands before a token's number: white space, a plus sign and zeros
// of the given length.
std::string before(const std::string& kind, size_t bytes)
{
    if (kind == "tabs")
        return std::string(bytes, '\t');
    if (kind == "zeros")
        return std::string(bytes, '0');
    // White space of every kind, a plus sign, zeros.
    std::string all;
    for (size_t i = 0; i < bytes / 2; ++i)
        all.push_back("\t\v\f\r"[i % 4]);
    if (bytes > 0)
        all.push_back('+');
    all.append(bytes - all.size(), '0');
    return all;
}

// Labels "1" filling the given number of bytes, each with its space, one
// with two for an odd number: a token after them begins that far into the
// line.
std::string labelsOf(size_t bytes)
{
    std::string all;
    if (bytes % 2 == 1)
        all.append("1  ");
    while (all.size() < bytes)
        all.append("1 ");
    return all;
}

struct Token {
    int32_t m;
    std::string bytes;
    bool inRange;  // reads as a label in 1..m
};

// Tokens whose number's last byte is 1 to 72 bytes into the token: white
// space, a sign or zeros before it, and after it a space at once, a letter
// or a tail longer than a window.
std::vector<Token> tokens()
{
    struct Numbers {
        int32_t m;
        std::vector<std::string> inRange;
        std::vector<std::string> outOfRange;  // not a label in 1..m, or no number at all
    };
    const Numbers numbers[] = {
        {1500, {"7", "1500"}, {"1501", "15000", "x", "-3"}},
        {7, {"7"}, {"8", "10"}},
    };
    const std::string tails[] = {"", "x", std::string(80, 'y')};
    std::vector<Token> all;
    for (const Numbers& set : numbers)
        for (const char* kind : {"tabs", "zeros", "mixed"})
            for (const std::string& tail : tails)
                for (size_t end = 1; end <= 72; ++end) {
                    for (const std::string& number : set.inRange)
                        if (number.size() <= end)
                            all.push_back({set.m, before(kind, end - number.size()) + number + tail, true});
                    for (const std::string& number : set.outOfRange)
                        if (number.size() <= end)
                            all.push_back({set.m, before(kind, end - number.size()) + number + tail, false});
                }
    return all;
}

TEST(FastPathWindowEnds, NumberEndsAtEveryByteOfAWindowAndPastIt)
{
    std::string after(1, ' ');
    after.append(labelsOf(100));
    for (const Token& token : tokens()) {
        // The token 0 to 20 bytes into the line: no label is 1 byte with its
        // space.
        for (size_t offset = 0; offset <= 20; offset += offset == 0 ? 2 : 1) {
            std::string line = labelsOf(offset) + token.bytes + after;
            Outcome exact = readExactlyFrom(line, token.m, 0, {});
            for (fastpath::Build build : {fastpath::Build::Best, fastpath::Build::Baseline}) {
                int64_t vouched = 0;
                ASSERT_EQ(readFast(line, token.m, build, vouched), exact)
                    << "m = " << token.m << ", line " << kit::visible(line)
                    << ", best build: " << (build == fastpath::Build::Best);
                if (token.inRange) {
                    ASSERT_GT(vouched, static_cast<int64_t>(offset + token.bytes.size()))
                        << "m = " << token.m << ", token " << kit::visible(token.bytes) << " at " << offset
                        << ", best build: " << (build == fastpath::Build::Best);
                }
            }
        }
    }
}

}  // namespace
