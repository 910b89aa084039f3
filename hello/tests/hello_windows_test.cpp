// hello.exe under wine writes exactly "hello", CR, LF: to a pipe and to a file.

#include <gtest/gtest.h>
#include <string>

#include "run_program.h"

namespace {

TEST(HelloWindows, SevenBytesToAPipe)
{
    kit::RunResult r = kit::runWindowsProgram(HELLO_EXE, {"ignored", "arguments"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "hello\r\n") << kit::visible(r.out);
    EXPECT_EQ(r.err, "");
}

TEST(HelloWindows, SevenBytesToAFile)
{
    kit::RunOptions options;
    options.stdoutTo = kit::Stdout::File;
    kit::RunResult r = kit::runWindowsProgram(HELLO_EXE, {}, options);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "hello\r\n") << kit::visible(r.out);
    EXPECT_EQ(r.err, "");
}

}  // namespace
