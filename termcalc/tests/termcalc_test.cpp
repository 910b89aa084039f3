// End-to-end tests of termcalc: bytes in, bytes out, status.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
    int status;
    // ulimit's arguments, set as a judge does in the shell that starts the
    // run (/bin/sh counts -f in 512-byte blocks); none when null.
    const char* limit = nullptr;
    kit::Stdout to = kit::Stdout::Pipe;
};

// Test names carry the case; keep gtest from dumping the bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}


std::string outOfRange(const std::string& query)
{
    return "termcalc: query " + query + " is outside 0..498\n";
}

// a(N) = (2^(N+1) + (-1)^N) / 3 modulo 10^100, in plain decimal long
// arithmetic on digit strings, independent of the program's table.
std::string expectedTerm(int n)
{
    std::vector<int> digits = {1};  // least significant first
    for (int i = 0; i <= n; ++i) {
        int carry = 0;
        for (int& d : digits) {
            int v = d * 2 + carry;
            d = v % 10;
            carry = v / 10;
        }
        if (carry)
            digits.push_back(carry);
    }
    if (n % 2 == 0) {
        std::size_t i = 0;
        while (digits[i] == 9)
            digits[i++] = 0;
        digits[i] += 1;
        if (i == digits.size())
            digits.push_back(1);
    } else {
        std::size_t i = 0;
        while (digits[i] == 0)
            digits[i++] = 9;
        digits[i] -= 1;
    }
    std::string quotient;
    int remainder = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        int v = remainder * 10 + digits[i];
        quotient += static_cast<char>('0' + v / 3);
        remainder = v % 3;
    }
    if (quotient.size() > 100)
        quotient = quotient.substr(quotient.size() - 100);
    std::size_t first = quotient.find_first_not_of('0');
    return first == std::string::npos ? "0" : quotient.substr(first);
}

// 290 and then 648 queries of 332 leave 65,436 bytes in the 64 KiB output
// block, so the next 100-digit line needs its last byte exactly. The final
// query keeps the end of input from writing the block out first.
Case lineThatFillsTheOutputBlock()
{
    std::string input = "290", out = expectedTerm(290) + "\n";
    for (int i = 0; i < 648; ++i) {
        input += " 332";
        out += expectedTerm(332) + "\n";
    }
    return {"LineThatFillsTheOutputBlockToTheLastByte", input + " 5", out + "21\n", "", 0};
}

// Twenty 100-digit lines, 2,020 bytes: past a 1,024-byte file-size limit.
std::string manyQueries()
{
    std::string input;
    for (int i = 0; i < 20; ++i)
        input += "332 ";
    return input;
}

std::string manyLines()
{
    std::string out;
    for (int i = 0; i < 20; ++i)
        out += expectedTerm(332) + "\n";
    return out;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"EmptyInput", "", "", "", 0},
        {"WhiteSpaceOnly", " \t\n\r\v\f", "", "", 0},
        {"FirstTerms", "0 1 2 4 10 20", "1\n1\n3\n11\n683\n699051\n", "", 0},
        {"OneLine", "5 3 0", "21\n5\n1\n", "", 0},
        {"ThreeLines", "5\n3\n0\n", "21\n5\n1\n", "", 0},
        {"MixedWhiteSpace", "\t5\r\n\v3\f 0", "21\n5\n1\n", "", 0},
        {"FirstTokenIsAWord", "abc 5", "", "", 0},
        {"WordEndsTheRun", "7 x 2", "85\n", "", 0},
        {"DecimalPointEndsTheRun", "3.9", "5\n", "", 0},
        {"LetterAfterDigitsEndsTheRun", "3x 4", "5\n", "", 0},
        {"PlusSign", "+4", "11\n", "", 0},
        {"MinusZero", "-0", "1\n", "", 0},
        {"LoneSignEndsTheRun", "2 - 3", "3\n", "", 0},
        {"DoubleSignEndsTheRun", "2 +-3", "3\n", "", 0},
        {"LeadingZeros", "0000000000000000000000000000000000000000000000000000005", "21\n", "", 0},
        {"NoLineEndAtTheEnd", "4", "11\n", "", 0},
        {"EarlierQueriesDoNotLeak", "10 12 10", "683\n2731\n683\n", "", 0},
        {"LargeThenSmall", "498 3", expectedTerm(498) + "\n5\n", "", 0},
        {"ExactHundredDigits", "332", expectedTerm(332) + "\n", "", 0},
        {"ZeroByteEndsTheRun", std::string("3\0 4", 4), "5\n", "", 0},
        lineThatFillsTheOutputBlock(),
        // Queries the table cannot serve end the run after the earlier lines.
        {"QueryAboveTable", "5 499 3", "21\n", outOfRange("499"), 1},
        {"NegativeQuery", "-1", "", outOfRange("-1"), 1},
        {"QueryThatWouldWrapTo1", "4294967297", "", outOfRange("4294967297"), 1},
        {"QueryPastInt32", "2147483648", "", outOfRange("2147483648"), 1},
        {"QueryBelowInt32", "-2147483649", "", outOfRange("-2147483649"), 1},
        {"QueryWithSign", "+500", "", outOfRange("+500"), 1},
        {"HugeQueryIsShortened", std::string(5000, '7'), "", outOfRange(std::string(40, '7') + "..."), 1},
        {"OutOfRangeBeforeAWord", "1 600x", "1\n", outOfRange("600"), 1},
        // A write past the file-size limit fails like any other failed
        // write; it must not kill.
        {"NoRoomInTheOutputFile", "5 3", "", "", 0, "-f 0", kit::Stdout::File},
        {"NoRoomInTheOutputFileThenOutOfRange", "5 499", "", outOfRange("499"), 1, "-f 0", kit::Stdout::File},
        {"OutputFileFullMidLine", manyQueries(), manyLines().substr(0, 1024), "", 0, "-f 2", kit::Stdout::File},
        {"OutputFileFullThenOutOfRange", manyQueries() + "-7", manyLines().substr(0, 1024), outOfRange("-7"), 1,
         "-f 2", kit::Stdout::File},
        // Only the three standard descriptors: nothing may need a fourth
        // before termcalc's own code runs.
        {"OnlyTheStandardDescriptors", "5 3", "21\n5\n", "", 0, "-n 3"},
        {"OnlyTheStandardDescriptorsToAFile", "498 1", expectedTerm(498) + "\n1\n", "", 0, "-n 3", kit::Stdout::File},
        {"OnlyTheStandardDescriptorsThenOutOfRange", "5 499", "21\n", outOfRange("499"), 1, "-n 3"},
    };
    return table;
}

class TermcalcCase : public testing::TestWithParam<Case> {};

TEST_P(TermcalcCase, BytesAndStatus)
{
    const Case& c = GetParam();
    kit::RunOptions options;
    options.input = c.input;
    options.stdoutTo = c.to;
    if (c.limit && c.limit[1] == 'n' && !TERMCALC_STATIC)
        GTEST_SKIP() << "the dynamic loader itself needs a fourth descriptor";
    std::vector<std::string> argv = {TERMCALC};
    if (c.limit)
        argv = {"/bin/sh", "-c", std::string("ulimit ") + c.limit + " && exec \"$0\"", TERMCALC};
    kit::RunResult r = kit::runProgram(argv, options);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.out, c.out) << kit::visible(r.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, TermcalcCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TermcalcTerms, EveryQueryAgainstTheClosedForm)
{
    // Ascending and then descending in one run: each query must stand on
    // its own whatever the table holds from the one before.
    std::string input, expected;
    for (int n = 0; n <= 498; ++n) {
        input += std::to_string(n) + "\n";
        expected += expectedTerm(n) + "\n";
    }
    for (int n = 498; n >= 0; --n) {
        input += std::to_string(n) + " ";
        expected += expectedTerm(n) + "\n";
    }
    kit::RunOptions options;
    options.input = input;
    kit::RunResult r = kit::runProgram({TERMCALC}, options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::istringstream got(r.out), want(expected);
    std::string gotLine, wantLine;
    for (int line = 0; std::getline(want, wantLine); ++line) {
        ASSERT_TRUE(std::getline(got, gotLine)) << "output ends before line " << line;
        ASSERT_EQ(gotLine, wantLine) << "line " << line;
    }
    EXPECT_EQ(r.out, expected);
}

TEST(TermcalcTerms, LengthsPastTheExactRange)
{
    // The closed form itself, checked where the term stops being exact.
    EXPECT_EQ(expectedTerm(332).size(), 100u);
    EXPECT_EQ(expectedTerm(333).size(), 100u);
    EXPECT_EQ(expectedTerm(461).size(), 98u);
    EXPECT_EQ(expectedTerm(498).size(), 99u);
}

// A program that talks to termcalc a line at a time must get each answer
// before it sends the next query: termcalc writes out what it has before it
// waits for more input, and never waits for a full block. The same when the
// input pipe was left non-blocking by another process that shares it: each
// read then finds the pipe empty, which is no end of input.
TEST(TermcalcOutput, AnswersEachQueryBeforeReadingTheNext)
{
    for (bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking input" : "blocking input");
        int toChild[2], fromChild[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(fromChild), 0);
        if (nonBlocking) {
            ASSERT_EQ(fcntl(toChild[0], F_SETFL, O_NONBLOCK), 0);
        }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
                close(fd);
            execl(TERMCALC, TERMCALC, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        auto readLine = [&] {
            std::string line;
            char ch;
            pollfd ready = {fromChild[0], POLLIN, 0};
            while (poll(&ready, 1, 10000) == 1 && read(fromChild[0], &ch, 1) == 1) {
                line += ch;
                if (ch == '\n')
                    break;
            }
            return line;
        };
        ASSERT_EQ(write(toChild[1], "5\n", 2), 2);
        EXPECT_EQ(readLine(), "21\n");
        ASSERT_EQ(write(toChild[1], "3 0\n", 4), 4);
        EXPECT_EQ(readLine(), "5\n");
        EXPECT_EQ(readLine(), "1\n");
        close(toChild[1]);
        EXPECT_EQ(readLine(), "");
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(fromChild[0]);
    }
}

// An output pipe left non-blocking and full: termcalc waits until the reader
// takes some, and no line is lost.
TEST(TermcalcOutput, NonBlockingFullPipeLosesNoLine)
{
    std::string input, expected;
    for (int i = 0; i < 2000; ++i) {
        input += "498 ";
        expected += expectedTerm(498) + "\n";
    }
    kit::TempDir dir;
    dir.write("input", input);
    int fromChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    ASSERT_EQ(fcntl(fromChild[1], F_SETFL, O_NONBLOCK), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = open(dir.file("input").c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(fromChild[1], 1);
        close(fromChild[0]);
        close(fromChild[1]);
        execl(TERMCALC, TERMCALC, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fromChild[1]);
    // Read nothing until the pipe is full and termcalc, with three times as
    // much still to write, has met EAGAIN: it then waits for the reader
    // (asleep), or has given its lines up and ended (a zombie). A pipe fills
    // by pages, and a page that cannot take a whole write is left short.
    int nearlyFull = fcntl(fromChild[0], F_GETPIPE_SZ) - 4096;
    int queued = 0;
    char state = 'R';
    for (int tries = 0; tries < 10000 && (queued <= nearlyFull || state == 'R'); ++tries) {
        usleep(1000);
        ASSERT_EQ(ioctl(fromChild[0], FIONREAD, &queued), 0);
        std::string stat = kit::readFile("/proc/" + std::to_string(pid) + "/stat");
        state = stat.substr(stat.rfind(')') + 2, 1)[0];
    }
    EXPECT_GT(queued, nearlyFull);
    EXPECT_NE(state, 'R');
    std::string out;
    char block[65536];
    ssize_t got;
    while ((got = read(fromChild[0], block, sizeof block)) > 0)
        out.append(block, static_cast<std::size_t>(got));
    close(fromChild[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

TEST(TermcalcOutput, BrokenPipeStillEndsWithStatusZero)
{
    kit::RunOptions options;
    options.input = "498 498 498 498";
    for (kit::Stdout to : {kit::Stdout::ReaderGone, kit::Stdout::DevFull, kit::Stdout::Closed}) {
        options.stdoutTo = to;
        kit::RunResult r = kit::runProgram({TERMCALC}, options);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
