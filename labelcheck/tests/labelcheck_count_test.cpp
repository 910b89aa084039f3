// The count of labels, in process: a line of more than 2^31 labels would take
// gigabytes of real bytes, since holes of a sparse file hold no spaces. So
// the checker's own code is compiled in here, its count set just below the
// 32-bit limit, and both ways of counting are run past it: the exact way
// label by label, the fast path a window at a time. Verdict 4 then shows the
// true count, the field widened for a number of more than 12 digits. The
// build defines LABELCHECK_IN_PROCESS, so that a verdict returns here.

#include "../labelcheck.cpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_program.h"

namespace {

constexpr int64_t Int32Max = INT32_MAX;

// The whole label line in buff, as if just read up to its line feed, for
// m = 1500: nothing more is read from a file.
void lineInBuff(const std::string& line)
{
    m = MaxEdges;
    std::memcpy(buff, line.data(), line.size());
    lbuff = static_cast<int32_t>(line.size());
    lineEnded = true;
    c = 1;
    reading = Between;
}

// What the count test writes on standard output, and the status it ends with.
std::string countVerdict(int& status)
{
    kit::TempDir dir;
    std::string path = dir.file("stdout");
    std::fflush(stdout);
    int saved = dup(1);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 1);
    close(file);
    status = P_runInProcess(testCount);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return kit::readFile(path);
}

TEST(LabelCount, ExactWayCountsPast32Bits)
{
    lineInBuff("+1 2x 3\r 0004 5");
    k = Int32Max - 2;
    EXPECT_FALSE(readExactly(lbuff));
    endToken();
    EXPECT_EQ(k, Int32Max + 3);
}

// Each build of the fast path that this processor can run.
TEST(LabelCount, FastPathCountsPast32Bits)
{
    std::string line;
    while (line.size() < 4 * fastpath::WindowLength)
        line += "7 ";
    for (fastpath::Build build : {fastpath::Build::Baseline, fastpath::Build::Best}) {
        lineInBuff(line);
        k = Int32Max - 5;
        ASSERT_TRUE(takeVouched(fastpath::limitFor(m, build))) << "best build: " << (build == fastpath::Build::Best);
        EXPECT_EQ(k, Int32Max - 5 + (c - 1) / 2) << "best build: " << (build == fastpath::Build::Best);
        EXPECT_GT(k, Int32Max);
    }
}

TEST(LabelCount, VerdictShowsTheTrueCount)
{
    m = 3;
    int status = 0;
    k = Int32Max + 5;
    std::string text = countVerdict(status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("  2147483652 "), std::string::npos) << kit::visible(text);

    k = 1234567890123;  // 13 digits: the field widens
    text = countVerdict(status);
    EXPECT_NE(text.find(" 1234567890123 "), std::string::npos) << kit::visible(text);
}

}  // namespace
