// The fast path where a token's number ends at a window's end, in process:
// the checker's own code is compiled in. A token of white space, a plus sign
// and zeros, then a number, then a tail, stands after some labels, so that
// its number ends at every byte of the windows about it and just past them.
// Each build of the fast path reads the line, the exact reading reads on from
// where it vouched to, and together they must give what the exact reading
// alone gives: the same verdict, count and labels. A token that reads as a
// label in 1..m is the fast path's own: it must be taken by it, wherever it
// lies across the windows, not left to the exact reading. The table the fast
// path stores labels in is given room for a number of them, and a label past
// that room must only be counted, however its token lies across the windows.

#include "../labelcheck.cpp"

#include <gtest/gtest.h>

#include <algorithm>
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
        // Labels with fewer digits than m whose digits, read as text, are
        // above m's ("7" and "999" against "1500"): the window compares with
        // m only the numbers of as many digits as m, so it must take these.
        // An m of each length, as each has its own way of finding such
        // numbers.
        {1500, {"7", "999", "1500"}, {"1501", "15000", "x", "-3"}},
        {150, {"99", "150"}, {"151", "1000"}},
        {50, {"9", "50"}, {"51", "100"}},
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
        // The token at every byte of the first window (no label is 1 byte
        // with its space): after a part that ends past the stride, the next
        // window begins inside the last one, and its part begins after a
        // space that the window holds before it.
        for (size_t offset = 0; offset < fastpath::WindowLength; offset += offset == 0 ? 2 : 1) {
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

// Regression: the fast path stored the label of a token that runs on past
// its window one place past the room it was given, when the labels before
// the token had filled that room: in the checker, one past the end of its
// table, or through the null table it hands the fast path once the table is
// full. Labels, then such a token beginning at every byte of two windows,
// then more labels; the room ends before the token, at it or after it, or
// among the labels of the first window. Slots after the room are set to a
// value no label has, and must keep it.
TEST(FastPathTable, NoLabelIsStoredPastTheRoom)
{
    constexpr int32_t NoLabel = -1;
    constexpr size_t PastRoom = 8;
    const std::string longTokens[] = {"7" + std::string(80, 'y'), std::string(80, '0') + "7",
                                      std::string(80, '\t') + "7"};
    for (const std::string& token : longTokens)
        for (size_t offset = 0; offset < 2 * fastpath::WindowLength; offset += offset == 0 ? 2 : 1) {
            const std::string line = labelsOf(offset) + token + " " + labelsOf(100);
            const Outcome exact = readExactlyFrom(line, MaxEdges, 0, {});
            std::unique_ptr<char[]> text(new char[line.size()]);
            std::memcpy(text.get(), line.data(), line.size());
            const int64_t labelsBefore = std::count(line.begin(), line.begin() + offset, '1');
            for (int64_t room : {int64_t{0}, int64_t{1}, labelsBefore - 1, labelsBefore, labelsBefore + 1}) {
                if (room < 0)
                    continue;
                for (fastpath::Build build : {fastpath::Build::Best, fastpath::Build::Baseline}) {
                    std::vector<int32_t> table(static_cast<size_t>(room) + PastRoom, NoLabel);
                    fastpath::Vouched v = fastpath::vouchLabels(fastpath::limitFor(MaxEdges, build), text.get(),
                                                                static_cast<int64_t>(line.size()), table.data(), room);
                    const auto where = [&] {
                        return "token " + kit::visible(token.substr(0, 2)) + "... at " + std::to_string(offset) +
                               ", room " + std::to_string(room) +
                               ", best build: " + std::to_string(build == fastpath::Build::Best);
                    };
                    // The long token must be the fast path's, or this case
                    // does not reach the store of its label.
                    ASSERT_GT(v.labels, labelsBefore) << where();
                    const int64_t stored = std::min(room, v.labels);
                    ASSERT_EQ(std::vector<int32_t>(table.begin(), table.begin() + stored),
                              std::vector<int32_t>(exact.labels.begin(), exact.labels.begin() + stored))
                        << where();
                    ASSERT_EQ(std::vector<int32_t>(table.begin() + room, table.end()),
                              std::vector<int32_t>(PastRoom, NoLabel))
                        << where();
                }
            }
        }
}

}  // namespace
