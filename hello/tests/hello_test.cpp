// End-to-end tests of hello: one fixed line, status 0, whatever the
// arguments, the input or the state of standard output.

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    kit::RunOptions options;
    std::string out;
    // Only a statically linked hello runs before any loader could fail; the
    // sanitizer build links it dynamically.
    bool needsStaticLink = false;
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

// `ulimit` as a judge sets it: soft and hard limit alike.
kit::RunOptions limited(int resource, unsigned long long value, kit::Stdout to = kit::Stdout::Pipe)
{
    kit::RunOptions o;
    o.limits = {{resource, value, value}};
    o.stdoutTo = to;
    return o;
}

kit::RunOptions environment(const std::string& entry)
{
    kit::RunOptions o;
    o.env = {entry};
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
        // The write past the caller's file-size limit fails; SIGXFSZ at its
        // default action would kill the process with status 153.
        {"FileSizeLimitZero", {}, limited(RLIMIT_FSIZE, 0, kit::Stdout::File), ""},
        {"FileSizeLimitCutsTheLine", {}, limited(RLIMIT_FSIZE, 3, kit::Stdout::File), "hel"},
        // A dynamic loader would need a fourth descriptor, or fail on the
        // preloaded library, and end with 127 before main.
        {"OnlyTheThreeStandardDescriptors", {}, limited(RLIMIT_NOFILE, 3), "hello\n", true},
        {"MissingPreloadedLibrary", {}, environment("LD_PRELOAD=/nonexistent.so"), "hello\n", true},
    };
    return table;
}

class HelloCase : public testing::TestWithParam<Case> {};

TEST_P(HelloCase, WritesTheGreetingAndEndsWithZero)
{
    const Case& c = GetParam();
    if (c.needsStaticLink && !HELLO_STATIC)
        GTEST_SKIP() << "hello is linked dynamically in this build";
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
