// termcalc.exe under wine: the text-stream rules of a Windows console
// program (CR LF out, CR LF in as one line feed, Ctrl-Z ends input).

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Case {
    const char* name;
    std::string input;
    bool fromFile;
    std::string out;
    std::string err;
    int status;
};

// Test names carry the case; keep gtest from dumping the bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}


const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"PipeLineFeeds", "5\n3\n0\n", false, "21\r\n5\r\n1\r\n", "", 0},
        {"PipeCrLf", "5\r\n3\r\n", false, "21\r\n5\r\n", "", 0},
        {"LoneCarriageReturnSeparates", "5\r3", false, "21\r\n5\r\n", "", 0},
        {"CtrlZInPipeEndsInput", "5 3\x1a 7\n", false, "21\r\n5\r\n", "", 0},
        {"CtrlZInsideANumber", "12\x1a" "3", false, "2731\r\n", "", 0},
        {"CtrlZLastByteOfFile", "5 3\x1a", true, "21\r\n5\r\n", "", 0},
        {"FileCrLf", "10\r\n12\r\n10\r\n", true, "683\r\n2731\r\n683\r\n", "", 0},
        {"DecimalPoint", "3.9\r\n", false, "5\r\n", "", 0},
        {"QueryOutOfRange", "5\r\n499\r\n", false, "21\r\n",
         "termcalc: query 499 is outside 0..498\r\n", 1},
    };
    return table;
}

class TermcalcWindowsCase : public testing::TestWithParam<Case> {};

TEST_P(TermcalcWindowsCase, BytesAndStatus)
{
    const Case& c = GetParam();
    kit::RunOptions options;
    options.input = c.input;
    options.inputFromFile = c.fromFile;
    kit::RunResult r = kit::runWindowsProgram(TERMCALC_EXE, {}, options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, c.out) << kit::visible(r.out);
    EXPECT_EQ(r.err, c.err) << kit::visible(r.err);
    EXPECT_EQ(r.exitCode, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, TermcalcWindowsCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
