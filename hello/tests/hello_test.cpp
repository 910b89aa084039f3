// End-to-end tests of hello: one fixed line, status 0, whatever the
// arguments, the input or the state of standard output.

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    kit::RunOptions options;
    std::string out;
};

// Test names carry the case; keep gtest from dumping the bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}


kit::RunOptions input(const std::string& bytes)
{
    kit::RunOptions o;
    o.input = bytes;
    return o;
}

kit::RunOptions stdoutTo(kit::Stdout to)
{
    kit::RunOptions o;
    o.stdoutTo = to;
    return o;
}

kit::RunOptions stdinClosed()
{
    kit::RunOptions o;
    o.closeStdin = true;
    return o;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"Plain", {}, {}, "hello\n"},
        {"ArgumentsIgnored", {"-x", "--help", "world"}, {}, "hello\n"},
        {"InputIgnored", {}, input("goodbye\n"), "hello\n"},
        {"StdinClosed", {}, stdinClosed(), "hello\n"},
        {"ToFile", {}, stdoutTo(kit::Stdout::File), "hello\n"},
        {"StdoutClosed", {}, stdoutTo(kit::Stdout::Closed), ""},
        {"StdoutFull", {}, stdoutTo(kit::Stdout::DevFull), ""},
        // The child starts with SIGPIPE at its default action: a process
        // that does not ignore it is killed by this write.
        {"PipeReaderGone", {}, stdoutTo(kit::Stdout::ReaderGone), ""},
    };
    return table;
}

class HelloCase : public testing::TestWithParam<Case> {};

TEST_P(HelloCase, WritesTheGreetingAndEndsWithZero)
{
    const Case& c = GetParam();
    std::vector<std::string> argv = {HELLO};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    kit::RunResult r = kit::runProgram(argv, c.options);
    ASSERT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, HelloCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
