// End-to-end tests of execlet: each case runs it on the test child (or on
// another program of the kit) and checks standard output, standard error and
// the exit status together. A judge reads both the report and the status, so
// every case checks both.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

const std::string Execlet = EXECLET;
// The same program linked dynamically: a statically linked execlet never
// loads the preloaded libraries below.
const std::string PreloadableExeclet = EXECLET_DYNAMIC;
const std::string Child = CHILD;

constexpr int Failure = 255;  // how a parent reads execlet's -1

kit::RunResult runExeclet(std::vector<std::string> args, const kit::RunOptions& options = {})
{
    bool preloads = std::any_of(options.env.begin(), options.env.end(),
                                [](const std::string& e) { return e.rfind("LD_PRELOAD=", 0) == 0; });
    args.insert(args.begin(), preloads ? PreloadableExeclet : Execlet);
    return kit::runProgram(args, options);
}

void expectRun(const kit::RunResult& run, const std::string& out, int status, const std::string& what)
{
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_TRUE(run.exited) << what << ": execlet itself was killed by signal " << run.signal;
    EXPECT_EQ(kit::visible(run.out), kit::visible(out)) << what;
    EXPECT_EQ(kit::visible(run.err), "") << what;
    EXPECT_EQ(run.exitCode, status) << what;
}

// The preloaded library takes the place of fork or waitpid in execlet; the
// child loads it too but calls neither. A sanitizer runtime that is loaded as
// a shared library (g++'s) refuses to start behind a preloaded one unless told
// otherwise; one linked into the program (clang's) never minds.
kit::RunOptions preloading(const std::string& library, std::vector<std::string> env = {})
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan && *asan ? std::string(asan) + ":" : "";
    env.push_back("LD_PRELOAD=" + library);
    env.push_back("ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0");
    kit::RunOptions options;
    options.env = env;
    return options;
}

std::string numberedLines(long count)
{
    std::string text;
    char line[24];
    for (long i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%08ld\n", i);
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Normal ends: no report and status 0, whatever the exit code.

TEST(ExecletNormalEnd, AnyExitCodeGivesNoReport)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<int> ignored;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {{"x", Child, "exit", "0"}, {}, "", ""},
        {{"x", Child, "exit", "3"}, {}, "", ""},
        {{"x", Child, "exit", "1"}, {}, "", ""},
        {{"x", Child, "exit", "255"}, {}, "", ""},  // not to be taken for a failed start
        {{"x", Child, "exit", "3"}, {SIGCHLD}, "", ""},
        {{"x", Child, "exit", "0"}, {SIGXCPU, SIGPIPE}, "", ""},
        // The kit's typical run: standard input goes to the program.
        {{"x", TERMCALC}, {}, "5 3", "21\n5\n"},
        {{"x", HELLO}, {}, "", "hello\n"},
    };
    for (const Case& c : cases) {
        kit::RunOptions options;
        options.ignoredSignals = c.ignored;
        options.input = c.input;
        expectRun(runExeclet(c.args, options), c.out, 0, c.args.back());
    }
}

// ---------------------------------------------------------------------------
// Ends by a real signal.

struct SignalEnd {
    int signal;
    std::string out;
    int status;
};

// Every signal whose default action ends a process; the numbers 17 to 23
// and 28 stop, continue or are ignored.
std::vector<SignalEnd> signalEnds()
{
    std::vector<SignalEnd> ends = {
        {1, "Run-time error: Hangup\n", 1},
        {2, "Run-time error: Interrupt\n", 1},
        {3, "Run-time error: Quit\n", 1},
        {4, "Run-time error: Illegal instruction\n", 1},
        {5, "Run-time error: Trace trap\n", 1},
        {6, "Run-time error: Abort\n", 1},
        {7, "Run-time error: Bus error\n", 1},
        {8, "Run-time error: Floating-point exception\n", 1},
        {9, "CPU limit exceeded\n", 2},
        {10, "Run-time error: USR1\n", 1},
        {11, "Run-time error: Segmentation fault\n", 1},
        {12, "Run-time error: USR2\n", 1},
        {13, "Run-time error: Broken pipe\n", 1},
        {14, "Run-time error: Alarm\n", 1},
        {15, "Run-time error: Terminate\n", 1},
        {16, "Run-time error: Stack fault\n", 1},
        {24, "Run-time error: CPU limit exceeded\n", 1},
        {25, "Run-time error: File size limit exceeded\n", 1},
        {26, "Run-time error: Virtual alarm clock\n", 1},
        {27, "Run-time error: Profiling alarm clock\n", 1},
        {29, "Run-time error: I/O now possible\n", 1},
        {30, "Run-time error: Power failure restart\n", 1},
        {31, "Run-time error: Bad system call\n", 1},
    };
    for (int n = 32; n <= 64; ++n)
        ends.push_back({n, "Run-time error: Signal " + std::to_string(n) + "\n", 1});
    return ends;
}

// Starts a program with no runner in between, for a test that must watch or
// hold its standard output itself. prepare runs in the child before execv.
pid_t startDirectly(std::vector<std::string> argv, const std::function<bool()>& prepare)
{
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (prepare())
            execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Cores are dumped only where they land in the child's working directory, a
// temporary one, and go with it: never into the tests' own directory, the
// repository or a system-wide collection.
bool coresLandInTheWorkingDirectory()
{
    std::string pattern = kit::readFile("/proc/sys/kernel/core_pattern");
    rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    bool roomForCore = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= (rlim_t{64} << 20);
    return roomForCore && !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
}

// With and without a core dump, and with SIGCHLD ignored by the caller, in
// which case the kernel would reap the child before execlet could see it.
TEST(ExecletSignal, EverySignalThatEndsAProcess)
{
    std::vector<const char*> coreModes = {"nocore"};
    if (coresLandInTheWorkingDirectory())
        coreModes.push_back("core");
    kit::TempDir dir;
    for (const SignalEnd& end : signalEnds()) {
        for (const char* core : coreModes) {
            for (bool ignoreChildren : {false, true}) {
                kit::RunOptions options;
                options.dir = dir.path();
                if (ignoreChildren)
                    options.ignoredSignals = {SIGCHLD};
                std::string what = "signal " + std::to_string(end.signal) + " " + core +
                                   (ignoreChildren ? " SIGCHLD ignored" : "");
                expectRun(runExeclet({"x", Child, "die", std::to_string(end.signal), core}, options),
                          end.out, end.status, what);
            }
        }
    }
}

// The report continues the child's last line, after every byte it wrote, on
// whatever standard output is.
TEST(ExecletSignal, ReportFollowsAllOutputOfTheChild)
{
    struct Case {
        std::string text;
        int signal;
        kit::Stdout stdoutTo;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"abc", 11, kit::Stdout::Pipe, "abcRun-time error: Segmentation fault\n", 1},
        {"abc", 11, kit::Stdout::File, "abcRun-time error: Segmentation fault\n", 1},
        {"abc", 11, kit::Stdout::SharedFile, "abcRun-time error: Segmentation fault\n", 1},
        {"x\ny", 9, kit::Stdout::Pipe, "x\nyCPU limit exceeded\n", 2},
        {"whole line\n", 40, kit::Stdout::Pipe, "whole line\nRun-time error: Signal 40\n", 1},
        {std::string(100000, 'z'), 6, kit::Stdout::File, std::string(100000, 'z') + "Run-time error: Abort\n", 1},
    };
    for (const Case& c : cases) {
        kit::RunOptions options;
        options.stdoutTo = c.stdoutTo;
        expectRun(runExeclet({"x", Child, "die", std::to_string(c.signal), "nocore", c.text}, options),
                  c.out, c.status, c.text.substr(0, 20) + " then signal " + std::to_string(c.signal));
    }
}

// The report is lost, but the status still tells the judge what happened,
// and execlet is not killed by SIGPIPE on its way out.
TEST(ExecletSignal, StatusSurvivesAnUnwritableStandardOutput)
{
    for (kit::Stdout to : {kit::Stdout::Closed, kit::Stdout::DevFull, kit::Stdout::ReaderGone}) {
        kit::RunOptions options;
        options.stdoutTo = to;
        expectRun(runExeclet({"x", Child, "die", "11", "nocore"}, options), "", 1,
                  "standard output kind " + std::to_string(static_cast<int>(to)));
        expectRun(runExeclet({"x", Child, "die", "9", "nocore"}, options), "", 2,
                  "signal 9, standard output kind " + std::to_string(static_cast<int>(to)));
    }
}

TEST(ExecletSignal, Signal24IgnoredByTheCallerStillEndsTheProgram)
{
    kit::RunOptions options;
    options.ignoredSignals = {SIGXCPU};
    expectRun(runExeclet({"x", Child, "die", "24", "nocore"}, options), "Run-time error: CPU limit exceeded\n", 1,
              "signal 24 ignored by the caller");
}

// The core-dump runs above test something only if the child really dumps
// core when asked; this checks the fixture itself, run directly.
TEST(ExecletSignal, CoreModeOfTheChildReallyDumpsCore)
{
    if (!coresLandInTheWorkingDirectory())
        GTEST_SKIP() << "core dumps are limited here or do not land in the working directory: "
                     << "the signals are tested without core dumps only";

    kit::TempDir dir;
    auto directStatus = [&](const char* core) {
        pid_t pid = startDirectly({Child, "die", "6", core}, [&] { return chdir(dir.path().c_str()) == 0; });
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    int dumped = directStatus("core");
    ASSERT_TRUE(WIFSIGNALED(dumped) && WTERMSIG(dumped) == SIGABRT) << dumped;
    EXPECT_TRUE(WCOREDUMP(dumped));
    int plain = directStatus("nocore");
    ASSERT_TRUE(WIFSIGNALED(plain) && WTERMSIG(plain) == SIGABRT) << plain;
    EXPECT_FALSE(WCOREDUMP(plain));
}

// ---------------------------------------------------------------------------
// Status words no real child produces, handed over by a preloaded waitpid:
// only the low byte is read, and words that are no end by a signal give 255.

TEST(ExecletStatusWord, DecodedFromTheLowSevenBits)
{
    struct Case {
        const char* word;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"0x0000", "", 0},
        {"0x0300", "", 0},  // exit code 3
        {"0xFF00", "", 0},  // exit code 255
        {"0x0001", "Run-time error: Hangup\n", 1},
        {"0x0009", "CPU limit exceeded\n", 2},
        {"0x0089", "CPU limit exceeded\n", 2},  // core-dump bit set
        {"0x008B", "Run-time error: Segmentation fault\n", 1},
        {"0x0A10", "Run-time error: Stack fault\n", 1},  // exit-code bits are not read
        {"0x7FFFFF0B", "Run-time error: Segmentation fault\n", 1},
        // Rows of the table that no signal reaches by ending a process.
        {"0x0011", "Run-time error: Child status has changed\n", 1},
        {"0x0012", "Run-time error: Continue\n", 1},
        {"0x0013", "Run-time error: Stop\n", 1},
        {"0x0014", "Run-time error: Keyboard stop\n", 1},
        {"0x0015", "Run-time error: Background read from tty\n", 1},
        {"0x0016", "Run-time error: Background write to tty\n", 1},
        {"0x0017", "Run-time error: Urgent condition on socket\n", 1},
        {"0x0018", "Run-time error: CPU limit exceeded\n", 1},
        {"0x001C", "Run-time error: Window size change\n", 1},
        {"0x001F", "Run-time error: Bad system call\n", 1},
        // 31 is the last row, 32 the first number printed as a number.
        {"0x0020", "Run-time error: Signal 32\n", 1},
        {"0x0041", "Run-time error: Signal 65\n", 1},
        {"0x007E", "Run-time error: Signal 126\n", 1},
        {"0x00FE", "Run-time error: Signal 126\n", 1},
        // Neither a normal end nor an end by a signal.
        {"0x007F", "", Failure},
        {"0x137F", "", Failure},  // stopped by SIGSTOP
        {"0xFFFF", "", Failure},  // continued
        {"0x0080", "", Failure},  // core-dump bit with no signal
        {"-1", "", Failure},
    };
    for (const Case& c : cases) {
        kit::RunOptions options =
            preloading(SHIM_WAIT_STATUS, {std::string("EXECLET_FAKE_STATUS=") + c.word});
        expectRun(runExeclet({"x", Child, "exit", "0"}, options), c.out, c.status,
                  std::string("status word ") + c.word);
    }
}

// ---------------------------------------------------------------------------
// What the program inherits, compared with a direct run of the same child:
// this test process may itself have started with signals ignored.

// A signal set as the child shows it: "SigIgn:\t" or "SigBlk:\t" and 16 hex
// digits, bit n - 1 for signal n.
std::uint64_t signalSet(const std::string& shown, const std::string& field)
{
    size_t at = shown.find(field);
    return at == std::string::npos ? 0 : std::strtoull(shown.c_str() + at + field.size(), nullptr, 16);
}

std::string withSignalSet(std::string shown, const std::string& field, std::uint64_t set)
{
    size_t at = shown.find(field) + field.size();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(set));
    return shown.replace(at, 16, hex);
}

constexpr std::uint64_t Signal24 = std::uint64_t{1} << 23;

// 1 to 64 but for the two the C library keeps for itself and will not block.
std::vector<int> everySignal()
{
    std::vector<int> signals;
    for (int signal = 1; signal <= 64; ++signal)
        if (signal != 32 && signal != 33)
            signals.push_back(signal);
    return signals;
}

TEST(ExecletInherit, ArgumentsEnvironmentDirectoryAndSignals)
{
    kit::TempDir dir;
    const std::vector<std::string> childArgs = {Child, "show", "a b", "", "--help", "x"};
    struct Signals {
        std::vector<int> ignored;
        std::vector<int> blocked;
    };
    const Signals signalSets[] = {
        {{}, {}},
        {{SIGHUP, SIGINT, SIGPIPE, SIGUSR2, SIGCHLD, SIGXCPU, SIGXFSZ, 40}, {}},
        {{}, {SIGHUP, SIGTERM, SIGCHLD, SIGXCPU, SIGXFSZ, 50}},
        {{SIGXCPU}, everySignal()},
    };
    for (const Signals& signals : signalSets) {
        kit::RunOptions options;
        options.dir = dir.path();
        options.env = {"EXECLET_PROBE=passed on"};
        options.ignoredSignals = signals.ignored;
        options.blockedSignals = signals.blocked;

        kit::RunResult direct = kit::runProgram(childArgs, options);
        ASSERT_TRUE(direct.exited && direct.exitCode == 0) << direct.err;
        std::uint64_t ignored = signalSet(direct.out, "SigIgn:\t");
        std::uint64_t blocked = signalSet(direct.out, "SigBlk:\t");
        for (int signal : signals.ignored)
            ASSERT_TRUE(ignored >> (signal - 1) & 1) << "the fixture did not ignore " << signal;
        for (int signal : signals.blocked) {
            bool blockable = signal != SIGKILL && signal != SIGSTOP;
            ASSERT_TRUE(!blockable || (blocked >> (signal - 1) & 1)) << "the fixture did not block " << signal;
        }
        // Everything as in the direct run, except that signal 24 is back at
        // its default action and not blocked.
        std::string expected = withSignalSet(direct.out, "SigIgn:\t", ignored & ~Signal24);
        expected = withSignalSet(expected, "SigBlk:\t", blocked & ~Signal24);

        // The placeholder is never read.
        for (const char* placeholder : {"x", "", "--help", "-"}) {
            std::vector<std::string> args = childArgs;
            args.insert(args.begin(), placeholder);
            expectRun(runExeclet(args, options), expected, 0,
                      "placeholder [" + std::string(placeholder) + "], " + std::to_string(signals.ignored.size()) +
                          " signals ignored, " + std::to_string(signals.blocked.size()) + " blocked");
        }
    }
}

// A path without a directory part names a file in the current directory;
// PATH is never searched.
TEST(ExecletInherit, PathIsUsedAsWrittenWithoutSearch)
{
    kit::TempDir dir;
    ASSERT_EQ(symlink(Child.c_str(), dir.file("prog").c_str()), 0);
    std::string childDir = Child.substr(0, Child.rfind('/'));
    std::string childName = Child.substr(Child.rfind('/') + 1);
    kit::RunOptions options;
    options.dir = dir.path();
    options.env = {"PATH=" + childDir + ":/usr/bin:/bin"};

    kit::RunResult run = runExeclet({"x", "prog", "show"}, options);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "argv[0]=[prog]\n");

    expectRun(runExeclet({"x", "./prog", "exit", "0"}, options), "", 0, "./prog");
    expectRun(runExeclet({"x", childName, "exit", "0"}, options),
              "execlet error: Cannot execute " + childName + ": " + std::strerror(ENOENT) + "\n", Failure,
              "name found only on PATH");
}

// ---------------------------------------------------------------------------
// Failures of execlet itself: one "execlet error: " line and status 255.

std::string cannotExecute(const std::string& path, const std::string& reason)
{
    return "execlet error: Cannot execute " + path + ": " + reason + "\n";
}

std::string cannotExecute(const std::string& path, int error)
{
    return cannotExecute(path, std::strerror(error));
}

const std::string NoInterpreter = "its interpreter was not found";

TEST(ExecletError, ProgramThatCannotBeStartedIsNotACleanRun)
{
    kit::TempDir dir;
    dir.write("no-permission", "#!/bin/sh\nexit 0\n");
    dir.write("not-a-program", "just some text\n");
    dir.write("no-interpreter", "#!/no/such/interpreter\n");
    // Written on Windows: the interpreter's name ends in a carriage return.
    dir.write("crlf-script", "#!/bin/sh\r\nexit 0\r\n");
    for (const char* name : {"not-a-program", "no-interpreter", "crlf-script"})
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.file("missing"), std::strerror(ENOENT)},
        {dir.file("missing/below"), std::strerror(ENOENT)},
        {dir.file("dangling"), std::strerror(ENOENT)},  // the link is there, the file is not
        {"", std::strerror(ENOENT)},
        {dir.path(), std::strerror(EACCES)},  // a directory
        {dir.file("no-permission"), std::strerror(EACCES)},
        {dir.file("not-a-program"), std::strerror(ENOEXEC)},
        {dir.file("no-interpreter"), NoInterpreter},
        {dir.file("crlf-script"), NoInterpreter},
    };
    for (const Case& c : cases) {
        expectRun(runExeclet({"x", c.path}), cannotExecute(c.path, c.reason), Failure, "[" + c.path + "]");
        expectRun(runExeclet({"x", c.path, "an argument"}), cannotExecute(c.path, c.reason), Failure,
                  "[" + c.path + "] with an argument");
    }
}

// The error stays one line whatever bytes the path holds, and each escape
// reads back one way: a backslash in the path is doubled.
TEST(ExecletError, ControlBytesOfAPathAreEscaped)
{
    kit::TempDir dir;
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"two\nlines", "two\\nlines"},
        {"a\tb\rc", "a\\tb\\rc"},
        {std::string("one\x01" "esc\x1b" "del\x7f" "us\x1f"), "one\\x01esc\\x1bdel\\x7fus\\x1f"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes from 0x80 up as they are
        {"plain ~!", "plain ~!"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        expectRun(runExeclet({"x", path}), cannotExecute(dir.path() + "/" + c.shown, ENOENT), Failure,
                  kit::visible(c.name));
    }
    // Shown longer than the 4096 bytes execlet gathers a line in.
    std::string longPath, shown;
    for (int i = 0; i < 1500; ++i) {
        longPath += "\n/";
        shown += "\\n/";
    }
    expectRun(runExeclet({"x", longPath}), cannotExecute(shown, ENOENT), Failure, "1500 line feeds");
}

TEST(ExecletError, FewerThanTwoArguments)
{
    const std::string usage =
        "execlet error: No program to run; usage: execlet placeholder program [argument ...]\n";
    expectRun(runExeclet({}), usage, Failure, "no arguments");
    expectRun(runExeclet({"x"}), usage, Failure, "placeholder only");
    expectRun(runExeclet({Child}), usage, Failure, "a program in the placeholder's place");
}

TEST(ExecletError, ForkFailure)
{
    kit::RunOptions options = preloading(SHIM_FORK_FAILS);
    expectRun(runExeclet({"x", Child, "show"}, options), "execlet error: Cannot fork!\n", Failure, "fork fails");
}

// The failed wait leaves a status word that reads as signal 11: decoding it
// anyway would give a report for a run nobody saw end.
TEST(ExecletError, FailedWaitIsNotDecoded)
{
    kit::RunOptions options = preloading(SHIM_WAIT_FAILS);
    expectRun(runExeclet({"x", Child, "exit", "0"}, options),
              "execlet error: Cannot wait for " + Child + ": " + std::strerror(ECHILD) + "\n", Failure,
              "waitpid fails");
}

// Each interrupted wait leaves a status word that reads as signal 9.
TEST(ExecletError, InterruptedWaitIsRetried)
{
    kit::RunOptions options = preloading(SHIM_WAIT_INTERRUPTED);
    expectRun(runExeclet({"x", Child, "die", "15", "nocore"}, options), "Run-time error: Terminate\n", 1,
              "waitpid interrupted");
    expectRun(runExeclet({"x", Child, "exit", "0"}, options), "", 0, "waitpid interrupted, normal end");
}

// ---------------------------------------------------------------------------
// Under a judge's limits and conditions: the status is always the one the
// table gives, whatever becomes of the report.

kit::RunOptions underLimit(kit::ResourceLimit limit, kit::Stdout to = kit::Stdout::Pipe)
{
    kit::RunOptions options;
    options.limits = {limit};
    options.stdoutTo = to;
    return options;
}

kit::RunOptions blocking(std::vector<int> signals, std::vector<kit::ResourceLimit> limits = {})
{
    kit::RunOptions options;
    options.blockedSignals = signals;
    options.limits = limits;
    return options;
}

kit::RunOptions stdinClosed(kit::Stdout to)
{
    kit::RunOptions options;
    options.closeStdin = true;
    options.stdoutTo = to;
    return options;
}

TEST(ExecletLimits, StatusStandsUnderTheCallersLimits)
{
    struct Case {
        const char* what;
        kit::RunOptions options;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const kit::ResourceLimit noFileBytes = {RLIMIT_FSIZE, 0, 0};
    const kit::ResourceLimit threeDescriptors = {RLIMIT_NOFILE, 3, 3};
    const kit::ResourceLimit noDescriptor = {RLIMIT_NOFILE, 0, 0};
    const kit::Stdout file = kit::Stdout::File;
    const std::string missing = "./no-such-program";
    const std::vector<std::string> segfault = {"x", Child, "die", "11", "nocore", "abc"};
    const Case cases[] = {
        // The error line cannot be written anywhere: standard error is never
        // used. The status alone tells the judge.
        {"file size 0, missing program", underLimit(noFileBytes, file), {"x", missing}, "", Failure},
        {"file size 0, normal end", underLimit(noFileBytes, file), {"x", Child, "exit", "0"}, "", 0},
        // The child keeps the caller's disposition of SIGXFSZ, so its own
        // write past the limit kills it.
        {"file size 0, child writes", underLimit(noFileBytes, file), segfault, "", 1},
        // The child used the limit up; the report is lost or cut short.
        {"file size 3, child wrote 3 bytes", underLimit({RLIMIT_FSIZE, 3, 3}, file), segfault, "abc", 1},
        {"file size 10, report cut", underLimit({RLIMIT_FSIZE, 10, 10}, file),
         {"x", Child, "die", "9", "nocore", "abc"}, "abcCPU lim", 2},
        {"three descriptors, signal", underLimit(threeDescriptors), segfault,
         "abcRun-time error: Segmentation fault\n", 1},
        {"three descriptors, normal end", underLimit(threeDescriptors), {"x", Child, "exit", "3"}, "", 0},
        {"three descriptors, missing program", underLimit(threeDescriptors), {"x", missing},
         cannotExecute(missing, ENOENT), Failure},
        // No descriptor at all: the sweep's raise of the hard limit, where it
        // fails, changes nothing.
        {"no descriptor, signal", underLimit(noDescriptor), segfault, "abcRun-time error: Segmentation fault\n", 1},
        {"no descriptor, normal end", underLimit(noDescriptor), {"x", Child, "exit", "3"}, "", 0},
        {"standard input closed", stdinClosed(kit::Stdout::Pipe), segfault, "abcRun-time error: Segmentation fault\n", 1},
        {"standard input and output closed, missing program", stdinClosed(kit::Stdout::Closed),
         {"x", missing}, "", Failure},
        // A soft CPU limit ends the program with signal 24 even when the
        // caller blocked it; the hard limit would end it with signal 9.
        {"soft CPU limit, signal 24 blocked", blocking({SIGXCPU}, {{RLIMIT_CPU, 1, 10}}),
         {"x", Child, "spin"}, "Run-time error: CPU limit exceeded\n", 1},
        {"CPU limit, soft and hard alike", underLimit({RLIMIT_CPU, 1, 1}), {"x", Child, "spin"},
         "CPU limit exceeded\n", 2},
        // Every signal blocked by the caller: execlet still waits and
        // reports, and signal 24 still reaches the program.
        {"every signal blocked, signal 24", blocking(everySignal()), {"x", Child, "die", "24", "nocore"},
         "Run-time error: CPU limit exceeded\n", 1},
        {"every signal blocked, signal 9", blocking(everySignal()), {"x", Child, "die", "9", "nocore"},
         "CPU limit exceeded\n", 2},
    };
    for (const Case& c : cases) {
        // Under a descriptor limit a dynamically linked execlet (the
        // sanitizer build's) would fail in the loader, before its own code.
        bool limitsDescriptors = std::any_of(c.options.limits.begin(), c.options.limits.end(),
                                             [](const kit::ResourceLimit& l) { return l.resource == RLIMIT_NOFILE; });
        if (limitsDescriptors && !EXECLET_STATIC)
            continue;
        expectRun(runExeclet(c.args, c.options), c.out, c.status, c.what);
    }
}

// A file of /proc, read whole. A process that ends while its file is read
// fails the read (ESRCH); it reads as empty, and is passed over.
std::string readProcFile(const std::string& path)
{
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        bytes.append(chunk, static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0)
        bytes.clear();
    close(fd);
    return bytes;
}

// Processes whose argument vector holds the marker, each with its argument 0.
// A zombie has none left, and counts as gone; so does a process that ends
// while the list is made.
std::vector<std::pair<pid_t, std::string>> processesMarked(const std::string& marker)
{
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readProcFile("/proc/" + name + "/cmdline");
        std::vector<std::string> args;
        for (size_t at = 0; at < cmdline.size();) {
            size_t end = std::min(cmdline.find('\0', at), cmdline.size());
            args.push_back(cmdline.substr(at, end - at));
            at = end + 1;
        }
        if (std::find(args.begin(), args.end(), marker) != args.end())
            found.emplace_back(std::stoi(name), args[0]);
    }
    return found;
}

// Polls until done() holds, for at most the given time.
bool eventually(const std::function<bool()>& done, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How a judge ends a run that overran its wall-clock limit: it kills
// execlet. The program must go with it, also when it has stopped itself.
TEST(ExecletKilled, ProgramEndsWithExeclet)
{
    int round = 0;
    for (const char* mode : {"sleep", "stop"}) {
        for (int signal : {SIGTERM, SIGKILL, SIGINT, SIGHUP}) {
            std::string what = std::string(mode) + ", execlet killed by signal " + std::to_string(signal);
            std::string marker = "execlet-test-" + std::to_string(getpid()) + "-" + std::to_string(++round);
            kit::RunResult run;
            std::thread runner([&] { run = runExeclet({"x", Child, mode, marker}); });

            pid_t execlet = 0;
            bool started = eventually(
                [&] {
                    bool programRuns = false;
                    for (const auto& [pid, argv0] : processesMarked(marker)) {
                        if (argv0 == Execlet)
                            execlet = pid;
                        programRuns = programRuns || argv0 == Child;
                    }
                    return execlet != 0 && programRuns;
                },
                10);
            if (started)
                kill(execlet, signal);
            runner.join();
            // Generous: it takes a fraction of that, but the machine may be busy.
            bool gone = eventually([&] { return processesMarked(marker).empty(); }, 10);
            for (const auto& [pid, argv0] : processesMarked(marker))
                kill(pid, SIGKILL);

            ASSERT_TRUE(started) << what << ": the program never started";
            EXPECT_FALSE(run.exited) << what << ": execlet ended with " << run.exitCode;
            EXPECT_EQ(run.signal, signal) << what;
            EXPECT_TRUE(gone) << what << ": the program outlived execlet by ten seconds";
        }
    }
}

bool isPoll(long syscallNumber)
{
#ifdef SYS_poll
    if (syscallNumber == SYS_poll)
        return true;
#endif
    return syscallNumber == SYS_ppoll;
}

// The program in a pipe it made non-blocking, full as it dies: execlet waits
// for room rather than drop the report. Nothing is read before execlet waits
// (or, wrongly, has ended), so the pipe is sure to be full when it writes.
TEST(ExecletOutput, ReportWaitsForRoomInANonBlockingPipe)
{
    for (bool readerStays : {true, false}) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        pid_t execlet = startDirectly({Execlet, "x", Child, "fill", "9"}, [&] { return dup2(out[1], 1) == 1; });
        close(out[1]);

        auto waitsForRoom = [&] {
            std::string syscall = readProcFile("/proc/" + std::to_string(execlet) + "/syscall");
            long number = std::strtol(syscall.c_str(), nullptr, 10);
            return syscall.rfind("running", 0) != 0 && isPoll(number);
        };
        auto hasEnded = [&] {
            siginfo_t info = {};
            return waitid(P_PID, execlet, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == execlet;
        };
        EXPECT_TRUE(eventually([&] { return waitsForRoom() || hasEnded(); }, 10)) << "execlet neither waits nor ends";
        EXPECT_FALSE(hasEnded()) << "execlet ended with the pipe full";

        std::string got;
        if (readerStays) {
            char chunk[65536];
            ssize_t n;
            while ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
                got.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        }
        close(out[0]);
        int status = 0;
        waitpid(execlet, &status, 0);

        ASSERT_TRUE(WIFEXITED(status)) << "execlet killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 2);
        if (readerStays) {
            size_t filled = got.find_first_not_of('f');
            EXPECT_GE(filled, size_t{4096}) << "the child did not fill the pipe";
            EXPECT_EQ(kit::visible(got.substr(std::min(filled, got.size()))), kit::visible("CPU limit exceeded\n"));
        }
    }
}

// ---------------------------------------------------------------------------
// What the program leaves running. A judge reads standard output to its end,
// which comes when the last process holding the pipe has gone: each run must
// come back with its report last, and nothing of the program left.

struct ReadToEnd {
    std::string out;
    bool endOfOutput = false;  // the pipe was closed by every writer in time
    bool exited = false;
    int exitCode = -1;
    int signal = 0;      // the signal that ended execlet, when !exited
    double seconds = 0;  // from the start to the end of output and of execlet
    double endedAt = 0;  // then, in seconds of the monotonic clock
};

// Runs execlet with standard output in a pipe, reads that to its end, then
// waits for execlet: both for at most the given time. setUp runs in
// execlet's process before it starts, and says whether it could set up what
// the run needs (limits, user, environment).
ReadToEnd runToEndOfOutput(std::vector<std::string> args, double limit,
                           const std::function<bool()>& setUp = [] { return true; },
                           const std::string& execlet = Execlet)
{
    ReadToEnd result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    args.insert(args.begin(), execlet);
    pid_t started = startDirectly(args, [&] {
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                std::signal(s, SIG_DFL);
        return dup2(out[1], 1) == 1 && setUp();
    });
    close(out[1]);
    while (elapsed() < limit) {
        pollfd ready = {out[0], POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0)
            continue;
        char chunk[4096];
        ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got > 0) {
            result.out.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            result.endOfOutput = got == 0;
            break;
        }
    }
    close(out[0]);
    int status = 0;
    if (!eventually([&] { return waitpid(started, &status, WNOHANG) == started; }, std::max(limit - elapsed(), 1.0))) {
        kill(started, SIGKILL);
        waitpid(started, &status, 0);
    }
    result.seconds = elapsed();
    result.endedAt = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// Each row leaves processes that would write "late" to standard output and
// to a marker file two seconds after the program ended, then sleep for five
// minutes; the program ends normally, by a signal or by SIGKILL.
TEST(ExecletLeftovers, EndedBeforeTheReport)
{
    struct Case {
        const char* how;
        const char* end;
        std::string out;
        int status;
    };
    const std::string segfault = "Run-time error: Segmentation fault\n";
    const std::string killed = "CPU limit exceeded\n";
    const Case cases[] = {
        {"background", "exit", "", 0},
        {"background", "11", segfault, 1},
        {"background", "9", killed, 2},
        {"doublefork", "exit", "", 0},
        {"doublefork", "15", "Run-time error: Terminate\n", 1},
        {"doublefork", "9", killed, 2},
        {"setsid", "exit", "", 0},
        {"setsid", "11", segfault, 1},
        {"setsid", "9", killed, 2},
        {"newgroup", "exit", "", 0},
        {"newgroup", "11", segfault, 1},
        {"deep", "exit", "", 0},
        {"deep", "11", segfault, 1},
        {"deep", "9", killed, 2},
        {"stopped", "exit", "", 0},
        {"stopped", "11", segfault, 1},
        {"forkloop", "exit", "", 0},
        {"forkloop", "9", killed, 2},
        {"cloneparent", "exit", "", 0},
        {"cloneparent", "11", segfault, 1},
    };
    kit::TempDir dir;
    std::vector<std::string> markers;
    for (const Case& c : cases) {
        std::string what = std::string(c.how) + ", program ends by " + c.end;
        std::string marker = dir.file("marker-" + std::to_string(markers.size()));
        markers.push_back(marker);
        ReadToEnd run = runToEndOfOutput({"x", Child, "leave", c.how, c.end, marker}, 10);
        EXPECT_TRUE(run.endOfOutput) << what << ": standard output still open after " << run.seconds << " s";
        EXPECT_TRUE(run.exited) << what;
        EXPECT_EQ(run.exitCode, c.status) << what;
        EXPECT_EQ(kit::visible(run.out), kit::visible(c.out)) << what;
        // The leftovers would write two seconds after the program ended.
        EXPECT_LT(run.seconds, 2) << what;
        EXPECT_TRUE(processesMarked(marker).empty()) << what << ": a leftover outlived execlet";
    }
    // Well past the time every leftover would have written, had one lived.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const std::string& marker : markers) {
        EXPECT_FALSE(std::filesystem::exists(marker)) << marker << " was written";
        for (const auto& [pid, argv0] : processesMarked(marker))
            kill(pid, SIGKILL);
    }
}

// Whether execlet may be run at this nice value: raising it is open to
// every user, lowering it takes a privilege.
bool mayRunAtNice(int nice)
{
    pid_t probe = fork();
    if (probe == 0)
        _exit(setpriority(PRIO_PROCESS, 0, nice) == 0 ? 0 : 1);
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program leaves a process of eight threads whose second thread has
// started a child: the kernel lists that grandchild among the second
// thread's children only, where the sweep finds it when it knows the
// process has more than one thread. execlet and the program run at the
// given nice value, and the leftovers take the given name. Nothing of them
// may be left when execlet has reported, and nothing may write after the
// report.
void expectThreadedLeftoverEnded(int nice, const std::string& name, const std::string& marker, const std::string& what)
{
    std::vector<std::string> args = {"x", Child, "leave", "thread", "11", marker};
    if (!name.empty())
        args.push_back(name);
    ReadToEnd run = runToEndOfOutput(args, 10, [&] { return setpriority(PRIO_PROCESS, 0, nice) == 0; });
    std::vector<std::pair<pid_t, std::string>> left = processesMarked(marker);
    for (const auto& [pid, argv0] : left)
        kill(pid, SIGKILL);
    EXPECT_TRUE(run.endOfOutput) << what << ": standard output still open after " << run.seconds << " s";
    EXPECT_TRUE(run.exited) << what;
    EXPECT_EQ(run.exitCode, 1) << what;
    EXPECT_EQ(kit::visible(run.out), kit::visible("Run-time error: Segmentation fault\n")) << what;
    EXPECT_TRUE(left.empty()) << what << ": " << left.size() << " processes of the program outlived execlet";
}

// The thread count is field 20 of /proc/PID/stat, right after the nice
// value: read one field early, a leftover at nice 1 passed for a process of
// one thread, and the child of its second thread outlived the report. At
// nice -19 the priority, two fields early, reads 1 as well. At nice 0 the
// misread count is 0, and every thread was walked.
TEST(ExecletLeftovers, NiceValueTakenForTheThreadCount)
{
    kit::TempDir dir;
    for (int nice : {1, -19, 0}) {
        std::string what = "nice " + std::to_string(nice);
        if (!mayRunAtNice(nice)) {
            std::printf("note: %s left out, this test process may not run a program at that nice value\n", what.c_str());
            continue;
        }
        expectThreadedLeftoverEnded(nice, "", dir.file("marker" + std::to_string(nice)), what);
    }
}

// The name in /proc/PID/stat may hold blanks and parentheses, and may look
// like the fields after it: the fields start after its last ')'. Taken from
// its first ')', or counted by blanks from the start of the line, the
// leftover's parent is misread and the leftover is forgotten, stopped and
// never killed; its thread count is misread too. At nice 1, so that a
// thread count read from the wrong field shows.
TEST(ExecletLeftovers, NameHoldingBlanksAndParenthesesTakenForFields)
{
    if (!mayRunAtNice(1))
        GTEST_SKIP() << "this test process may not run a program at nice 1";
    kit::TempDir dir;
    // At most 15 bytes: the kernel keeps no more of a name.
    const std::string names[] = {"a) (b c", ") S 1 1 1 1 1 1", "x (y) 0 0 0 1 )"};
    for (size_t i = 0; i < std::size(names); ++i)
        expectThreadedLeftoverEnded(1, names[i], dir.file("marker" + std::to_string(i)), "name [" + names[i] + "]");
}

// A soft limit that sets a resource of execlet's (in its process, before it starts).
bool setSoftLimit(int resource, rlim_t soft)
{
    rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_cur = soft;
    return setrlimit(resource, &limit) == 0;
}

// A judge's descriptor limit may leave execlet none of its own to list its
// children with: `ulimit -n 3` with the standard three open, or a soft limit
// of 0. The hard limit is left higher, as the program needs room for pipes.
TEST(ExecletLeftovers, EndedUnderADescriptorLimit)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "execlet is linked dynamically in this build: its loader needs descriptors of its own";
    kit::TempDir dir;
    for (rlim_t soft : {3, 0}) {
        std::string what = "soft descriptor limit " + std::to_string(soft);
        std::string marker = dir.file("marker-" + std::to_string(soft));
        ReadToEnd run = runToEndOfOutput({"x", Child, "leave", "background", "11", marker}, 10,
                                         [&] { return setSoftLimit(RLIMIT_NOFILE, soft); });
        EXPECT_TRUE(run.endOfOutput) << what << ": standard output still open after " << run.seconds << " s";
        EXPECT_EQ(run.exitCode, 1) << what;
        EXPECT_EQ(kit::visible(run.out), kit::visible("Run-time error: Segmentation fault\n")) << what;
        EXPECT_LT(run.seconds, 2) << what;
        EXPECT_TRUE(processesMarked(marker).empty()) << what << ": a leftover outlived execlet";
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (rlim_t soft : {3, 0}) {
        std::string marker = dir.file("marker-" + std::to_string(soft));
        EXPECT_FALSE(std::filesystem::exists(marker)) << marker << " was written";
        for (const auto& [pid, argv0] : processesMarked(marker))
            kill(pid, SIGKILL);
    }
}

// Whether a process here may raise its own hard descriptor limit: only one
// with CAP_SYS_RESOURCE in the initial user namespace may. Tried in a
// process of its own, at 0, the limit the test below sets.
bool mayRaiseTheHardDescriptorLimit()
{
    pid_t probe = fork();
    if (probe == 0) {
        rlimit none = {0, 0}, one = {1, 1};
        _exit(setrlimit(RLIMIT_NOFILE, &none) == 0 && setrlimit(RLIMIT_NOFILE, &one) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Under a hard descriptor limit of 0 not even descriptor 0, given up, is
// within the limit. execlet raises its own hard limit to 1 for the sweep
// where it may; the program, the test child, raises its own for its pipes.
// Where no process may, the raise fails and the leftover lives on, as the
// manual page says: StatusStandsUnderTheCallersLimits runs that case.
TEST(ExecletLeftovers, EndedUnderAHardDescriptorLimitOfZero)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "execlet is linked dynamically in this build: its loader needs descriptors of its own";
    if (!mayRaiseTheHardDescriptorLimit())
        GTEST_SKIP() << "no CAP_SYS_RESOURCE in the initial user namespace here (a user namespace's root has it "
                        "only over its own namespace): a hard descriptor limit of 0 cannot be raised, and "
                        "execlet cannot end the leftovers under it";
    kit::TempDir dir;
    std::string marker = dir.file("marker");
    ReadToEnd run = runToEndOfOutput({"x", Child, "leave", "background", "11", marker}, 10, [] {
        rlimit none = {0, 0};
        return setrlimit(RLIMIT_NOFILE, &none) == 0;
    });
    std::vector<std::pair<pid_t, std::string>> left = processesMarked(marker);
    for (const auto& [pid, argv0] : left)
        kill(pid, SIGKILL);
    EXPECT_TRUE(run.endOfOutput) << "standard output still open after " << run.seconds << " s";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(kit::visible(run.out), kit::visible("Run-time error: Segmentation fault\n"));
    EXPECT_TRUE(left.empty()) << "a leftover outlived execlet";
}

// The processes whose real user is uid: those that count against that
// user's process limit.
rlim_t processesOf(uid_t uid)
{
    rlim_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        std::string status = readProcFile(entry->path() / "status");
        size_t at = status.find("\nUid:\t");
        if (at != std::string::npos && std::strtoul(status.c_str() + at + 6, nullptr, 10) == uid)
            ++count;
    }
    return count;
}

// A process limit holds for every user but root. So a test that runs as
// root runs execlet as an unprivileged user of its own (one no other test
// uses, so that their processes do not count together); any other runs it as
// itself. Either way the limit leaves the run `slots` processes more than the
// user has now.
struct LimitedUser {
    uid_t uid;
    rlim_t limit;
};

LimitedUser limitedUser(uid_t ifRoot, rlim_t slots)
{
    uid_t uid = geteuid() == 0 ? ifRoot : getuid();
    return {uid, processesOf(uid) + slots};
}

// In execlet's process before it starts: only system calls.
bool becomeLimited(const LimitedUser& user)
{
    rlimit processes = {user.limit, user.limit};
    if (setrlimit(RLIMIT_NPROC, &processes) != 0)
        return false;
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(user.uid) == 0 && setuid(user.uid) == 0;
}

constexpr uid_t Nobody = 65534;
constexpr uid_t OrphanMaker = 65533;

// The programs as another user can start them. A build tree may lie under a
// folder only its owner may enter (mktemp -d makes them so), where that user
// would fail at exec with status 127; so a run as another user takes copies
// in a folder open to everyone.
struct ProgramsForAnyUser {
    kit::TempDir dir;
    std::string execlet = dir.file("execlet");
    std::string child = dir.file("execlet_child");

    ProgramsForAnyUser()
    {
        namespace fs = std::filesystem;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(Execlet, execlet);
        fs::copy_file(Child, child);
    }
};

// A directory that the unprivileged user can write its marker files in.
void openToEveryone(const kit::TempDir& dir)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
}

// A program that ends at once and leaves a fork bomb behind, at forks at
// once or every millisecond, under a judge's process limit: each process
// killed and reaped would free a slot that another forks into. The bomb's
// processes would write "late" ten seconds after the program ended.
TEST(ExecletLeftovers, ForkBombUnderAProcessLimitIsEnded)
{
    struct Case {
        const char* delay;  // milliseconds after each fork
        rlim_t slots;
        const char* end;
        std::string out;
        int status;
    };
    const std::string segfault = "Run-time error: Segmentation fault\n";
    const Case cases[] = {
        {"0", 20, "exit", "", 0},  {"0", 50, "11", segfault, 1}, {"0", 300, "exit", "", 0},
        {"1", 20, "11", segfault, 1}, {"1", 50, "exit", "", 0},  {"1", 300, "11", segfault, 1},
    };
    kit::TempDir dir;
    openToEveryone(dir);
    ProgramsForAnyUser programs;
    for (const Case& c : cases) {
        std::string what = std::string("forks every ") + c.delay + " ms, " + std::to_string(c.slots) +
                           " slots, program ends by " + c.end;
        std::string marker = dir.file("bomb-" + std::string(c.delay) + "-" + std::to_string(c.slots));
        LimitedUser user = limitedUser(Nobody, c.slots);
        ReadToEnd run = runToEndOfOutput({"x", programs.child, "bomb", c.delay, c.end, marker}, 30,
                                         [&] { return becomeLimited(user); }, programs.execlet);
        std::vector<std::pair<pid_t, std::string>> left = processesMarked(marker);
        for (const auto& [pid, argv0] : left)
            kill(pid, SIGKILL);
        double programEnd = std::strtod(kit::readFile(marker + ".end").c_str(), nullptr);

        EXPECT_TRUE(run.endOfOutput) << what << ": standard output still open after " << run.seconds << " s";
        EXPECT_TRUE(run.exited) << what;
        EXPECT_EQ(run.exitCode, c.status) << what;
        EXPECT_EQ(kit::visible(run.out), kit::visible(c.out)) << what;
        EXPECT_TRUE(left.empty()) << what << ": " << left.size() << " processes of the bomb outlived execlet";
        // It takes well under a second on a quiet machine; generous, for a
        // busy one, and still short of the moment the bomb would write.
        ASSERT_GT(programEnd, 0) << what << ": the program never ended";
        EXPECT_LT(run.endedAt - programEnd, 8) << what;
    }
}

// Only the program's own end is reported: an orphan that ends first is
// reaped on the way and is not taken for it.
TEST(ExecletLeftovers, AnOrphanEndingFirstIsNotTheProgramsEnd)
{
    struct Case {
        const char* script;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"( (sleep 0.2) & ); sleep 1; echo done; kill -SEGV $$", "done\nRun-time error: Segmentation fault\n", 1},
        {"( (sleep 0.2) & ); sleep 1; echo done; exit 3", "done\n", 0},
    };
    for (const Case& c : cases)
        expectRun(runExeclet({"x", "/bin/sh", "-c", c.script}), c.out, c.status, c.script);
}

// Orphans that end while the program runs are reaped as they end: left as
// zombies, they would count against the process limit, and the program
// would soon find no slot to fork into. The program checks that it can make
// many more than the limit allows at once, and that none is left a zombie.
TEST(ExecletLeftovers, OrphansEndingWhileTheProgramRunsAreReaped)
{
    LimitedUser user = limitedUser(OrphanMaker, 20);
    ProgramsForAnyUser programs;
    ReadToEnd run = runToEndOfOutput({"x", programs.child, "orphans", "200"}, 60,
                                     [&] { return becomeLimited(user); }, programs.execlet);
    EXPECT_TRUE(run.endOfOutput);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(kit::visible(run.out), "");
    EXPECT_EQ(run.exitCode, 0);
}

// An environment that brings execlet's arguments and environment to
// `bytes` on the stack, as the kernel lays them out: each string with its
// null and a pointer to it. Empty when the arguments alone take more.
std::vector<std::string> environmentFilling(const std::vector<std::string>& argv, size_t bytes)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "FILLER="};
    size_t used = 0;
    auto count = [&](const std::string& string) { used += string.size() + 1 + sizeof(char*); };
    std::for_each(argv.begin(), argv.end(), count);
    std::for_each(env.begin(), env.end(), count);
    if (used > bytes)
        return {};
    env[1].append(bytes - used, 'x');
    return env;
}

// A run of execlet under a stack limit (soft and hard) and an environment
// of its own, which setUp swaps in, in execlet's process. Unrandomised, the
// stack starts right below the arguments and environment.
ReadToEnd runOnStack(std::vector<std::string> args, rlim_t stackBytes, std::vector<std::string>& env,
                     bool randomised = true)
{
    std::vector<char*> environment;
    for (std::string& variable : env)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    return runToEndOfOutput(args, 10, [&] {
        environ = environment.data();
        rlimit stack = {stackBytes, stackBytes};
        return setrlimit(RLIMIT_STACK, &stack) == 0 && (randomised || personality(ADDR_NO_RANDOMIZE) != -1);
    });
}

// Whether this process may start programs without randomising where their
// stacks start (a container's seccomp filter may refuse it).
bool mayTurnOffRandomisation()
{
    pid_t probe = fork();
    if (probe == 0)
        _exit(personality(ADDR_NO_RANDOMIZE) != -1 && (personality(0xffffffff) & ADDR_NO_RANDOMIZE) ? 0 : 1);
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The least stack limit execlet runs under, as the manual page gives it: 14
// KiB and its arguments and environment. The kernel puts these on the stack
// and starts the stack below them, a random 0 to 8 KiB lower; the C
// library's start-up, before execlet's code, takes up to 5 KiB below that.
// Where the stack starts varies from run to run, and a judge makes many, so
// the limit is tried 300 times, with 2 KiB of arguments and environment:
// each run gives the right report, also when it ends a leftover. The static
// child takes less than execlet, with the same environment and fewer
// arguments.
TEST(ExecletLimits, RunsOnASixteenKibStack)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "a sanitizer's runtime in execlet needs a larger stack than execlet itself";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    kit::TempDir dir;
    const std::string marker = dir.file("marker");
    const Case cases[] = {
        {{"x", Child, "die", "11", "nocore"}, "Run-time error: Segmentation fault\n", 1},
        {{"x", Child, "exit", "0"}, "", 0},
        {{"x", Child, "leave", "background", "11", marker}, "Run-time error: Segmentation fault\n", 1},
    };
    std::vector<std::string> failures;
    for (int i = 0; i < 300; ++i) {
        const Case& c = cases[i % std::size(cases)];
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), Execlet);
        std::vector<std::string> env = environmentFilling(argv, 2048);
        ASSERT_FALSE(env.empty()) << "the paths of the programs alone take more than 2 KiB";
        ReadToEnd run = runOnStack(c.args, 16 * 1024, env);
        std::vector<std::pair<pid_t, std::string>> left = processesMarked(marker);
        for (const auto& [pid, argv0] : left)
            kill(pid, SIGKILL);
        if (run.endOfOutput && run.exited && run.exitCode == c.status && run.out == c.out && left.empty())
            continue;
        failures.push_back("run " + std::to_string(i) + " (" + c.args[2] + "): " +
                           (run.exited ? "status " + std::to_string(run.exitCode)
                                       : "execlet killed by signal " + std::to_string(run.signal)) +
                           ", output [" + kit::visible(run.out) + "], " + std::to_string(left.size()) +
                           " leftovers");
    }
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

// The lowest start the kernel may pick on x86-64, 8191 bytes and the
// alignment to 16 below the environment, made certain: no randomisation,
// and as many more bytes of environment in its place. What fits there fits
// wherever the stack starts; 300 random starts seldom come so low.
TEST(ExecletLimits, RunsOnASixteenKibStackFromItsLowestStart)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "a sanitizer's runtime in execlet needs a larger stack than execlet itself";
    if (!mayTurnOffRandomisation())
        GTEST_SKIP() << "programs cannot be started without address randomisation here";
    kit::TempDir dir;
    const std::string marker = dir.file("marker");
    const std::vector<std::string> cases[] = {
        {"x", Child, "die", "11", "nocore"},
        {"x", Child, "leave", "background", "11", marker},
    };
    for (const std::vector<std::string>& args : cases) {
        std::vector<std::string> argv = args;
        argv.insert(argv.begin(), Execlet);
        std::vector<std::string> env = environmentFilling(argv, 2048);
        ASSERT_FALSE(env.empty()) << "the paths of the programs alone take more than 2 KiB";
        env.push_back("LOWEST_START=" + std::string(8192 + 16 - std::strlen("LOWEST_START=") - 1 - sizeof(char*), 'x'));
        ReadToEnd run = runOnStack(args, 16 * 1024, env, false);
        std::vector<std::pair<pid_t, std::string>> left = processesMarked(marker);
        for (const auto& [pid, argv0] : left)
            kill(pid, SIGKILL);
        EXPECT_TRUE(run.exited) << args[2] << ": execlet was killed";
        EXPECT_EQ(run.exitCode, 1) << args[2];
        EXPECT_EQ(kit::visible(run.out), kit::visible("Run-time error: Segmentation fault\n")) << args[2];
        EXPECT_TRUE(left.empty()) << args[2] << ": a leftover outlived execlet";
    }
}

// One page less than the least: now and then the C library's start-up finds
// no room, and execlet is killed by SIGSEGV before its own code runs, with
// no report. A run in some tens shows it; should none of many, the manual
// page's least limit is too high.
TEST(ExecletLimits, TwelveKibOfStackAreTooFew)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "a sanitizer's runtime in execlet needs a larger stack than execlet itself";
    const std::vector<std::string> args = {"x", Child, "exit", "0"};
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), Execlet);
    std::vector<std::string> env = environmentFilling(argv, 2048);
    ASSERT_FALSE(env.empty()) << "the paths of the programs alone take more than 2 KiB";
    bool killed = false;
    for (int i = 0; i < 1000 && !killed; ++i) {
        ReadToEnd run = runOnStack(args, 12 * 1024, env);
        killed = run.signal == SIGSEGV && run.out.empty();
    }
    EXPECT_TRUE(killed) << "in 1000 runs under a stack limit of 12 KiB SIGSEGV never killed execlet: "
                        << "the least limit in execlet.1 and docs/programs.md is too high";
}

// Without /proc execlet cannot find what the program left: it still reports
// at once, as it did before it ended leftovers, and the leftover lives on.
// /proc is hidden in a mount namespace of the run's own, where the system
// lets an unprivileged user make one.
TEST(ExecletLeftovers, WithoutProcTheReportStillComesAtOnce)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "a sanitizer's runtime in execlet needs /proc itself";
    const std::string unshare = "/usr/bin/unshare";
    const std::vector<std::string> hideProc = {unshare, "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                                               "mount -t tmpfs none /proc && exec \"$@\"", "sh"};
    std::vector<std::string> probe = hideProc;
    probe.push_back("/bin/true");
    kit::RunResult probed = kit::runProgram(probe);
    if (!probed.exited || probed.exitCode != 0)
        GTEST_SKIP() << "no mount namespace of its own here: " << probed.err;

    kit::TempDir dir;
    std::string marker = dir.file("marker");
    std::vector<std::string> args = hideProc;
    args.insert(args.end(), {Execlet, "x", Child, "leave", "background", "11", marker});
    kit::RunResult run = kit::runProgram(args);
    std::vector<std::pair<pid_t, std::string>> left = processesMarked(marker);
    for (const auto& [pid, argv0] : left)
        kill(pid, SIGKILL);
    expectRun(run, "Run-time error: Segmentation fault\n", 1, "/proc hidden");
    EXPECT_EQ(left.size(), 1u) << "the leftover was found after all";
}

// Until the program ends, nothing changes: its own child, which outlives
// the moment execlet is started and ends before the program, runs its course.
TEST(ExecletLeftovers, ChildrenOfARunningProgramAreUntouched)
{
    ReadToEnd run = runToEndOfOutput({"x", Child, "raise", "parent\n"}, 10);
    EXPECT_TRUE(run.endOfOutput);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(kit::visible(run.out), "child\\nparent\\n");
}

// ---------------------------------------------------------------------------
// Under load: two execlets at a time, each child writing a lot before it is
// killed. Every byte must come before the report, and each run has exactly
// one report.

TEST(ExecletLoad, KilledFloodsTwoAtATime)
{
    constexpr int Runs = 300;
    const SignalEnd kinds[] = {
        {9, "CPU limit exceeded\n", 2},
        {15, "Run-time error: Terminate\n", 1},
        {11, "Run-time error: Segmentation fault\n", 1},
        {6, "Run-time error: Abort\n", 1},
        {45, "Run-time error: Signal 45\n", 1},
    };
    std::vector<std::string> failures[2];
    auto worker = [&](int lane) {
        for (int i = lane; i < Runs; i += 2) {
            long lines = 1000 + (i * 7919L) % 30000;
            const SignalEnd& kind = kinds[i % std::size(kinds)];
            kit::RunResult run = runExeclet({"x", Child, "flood", std::to_string(lines), std::to_string(kind.signal)});
            std::string expected = numberedLines(lines) + kind.out;
            if (run.exited && run.exitCode == kind.status && run.out == expected && run.err.empty())
                continue;
            size_t common = std::mismatch(run.out.begin(), run.out.end(), expected.begin(), expected.end()).first -
                            run.out.begin();
            size_t tail = run.out.size() > 60 ? run.out.size() - 60 : 0;
            failures[lane].push_back("run " + std::to_string(i) + ": status " + std::to_string(run.exitCode) +
                                     ", " + std::to_string(run.out.size()) + " of " +
                                     std::to_string(expected.size()) + " bytes, first difference at " +
                                     std::to_string(common) + ", ends [" + kit::visible(run.out.substr(tail)) +
                                     "], stderr [" + kit::visible(run.err) + "]");
        }
    };
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();
    for (const std::vector<std::string>& lane : failures)
        for (const std::string& failure : lane)
            ADD_FAILURE() << failure;
}

}  // namespace
