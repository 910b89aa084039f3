// End-to-end tests of execlet.exe under wine: each case runs it on the
// Windows test child (or on another Windows program of the kit) and checks
// standard output and the exit status together. Paths are given as Windows
// paths on drive Z:, which wine maps to the root of the Linux file system.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

constexpr int Failure = 255;

std::string windowsPath(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return "Z:" + path;
}

const std::string Child = windowsPath(CHILD_EXE);
const std::string Execlet = windowsPath(EXECLET_EXE);

kit::RunResult runExeclet(const std::vector<std::string>& args, const kit::RunOptions& options = {})
{
    return kit::runWindowsProgram(EXECLET_EXE, args, options);
}

// Wine's note on an unhandled exception is its own; anything else on standard
// error (a debugger's dump, a line of execlet's) is a fault.
bool onlyWineNotes(const std::string& err)
{
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("wine: ", 0) != 0)
            return false;
    return true;
}

void expectRun(const kit::RunResult& run, const std::string& out, int status, const std::string& what)
{
    EXPECT_FALSE(run.timedOut) << what;
    EXPECT_TRUE(run.exited) << what << ": wine was killed by signal " << run.signal;
    EXPECT_EQ(kit::visible(run.out), kit::visible(out)) << what;
    EXPECT_TRUE(onlyWineNotes(run.err)) << what << ": " << kit::visible(run.err);
    EXPECT_EQ(run.exitCode, status) << what;
}

// What the child prints for "args": the count, then argv one a line.
std::string argsOutput(const std::vector<std::string>& argv)
{
    std::string text = std::to_string(argv.size()) + "\n";
    for (const std::string& a : argv)
        text += a + "\n";
    return text;
}

// What the child writes for "lines COUNT".
std::string manyLines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "0123456789\n";
    return text;
}

// ---------------------------------------------------------------------------
// How the child ended -> (standard output, status).

const std::string Segv = "Run-time error: Segmentation fault\r\n";
const std::string Ill = "Run-time error: Illegal instruction\r\n";
const std::string Fpe = "Run-time error: Floating-point exception\r\n";
const std::string Bus = "Run-time error: Bus error\r\n";
const std::string Trap = "Run-time error: Trace trap\r\n";
const std::string Abort = "Run-time error: Abort\r\n";

struct End {
    const char* name;
    std::vector<std::string> child;
    std::string out;
    int status;
};

void PrintTo(const End& e, std::ostream* os)
{
    *os << e.name;
}

const std::vector<End>& ends()
{
    static const std::vector<End> table = {
        // Any exit code that is no exception status is a normal end.
        {"Exit0", {"exit", "0"}, "", 0},
        {"Exit1", {"exit", "1"}, "", 0},
        {"Exit3", {"exit", "3"}, "", 0},
        {"Exit255", {"exit", "255"}, "", 0},
        {"Exit256", {"exit", "256"}, "", 0},
        {"ExitAllOnes", {"exit", "0xFFFFFFFF"}, "", 0},
        {"MainReturnsMinusOne", {"return-1"}, "", 0},
        {"ExitJustBelowErrors", {"exit", "0xBFFFFFFF"}, "", 0},
        {"ExitJustAboveErrors", {"exit", "0xD0000000"}, "", 0},
        {"ExitJustBelowRuntimeCodes", {"exit", "0xDFFFFFFF"}, "", 0},
        {"ExitJustAboveRuntimeCodes", {"exit", "0xF0000000"}, "", 0},
        // The C runtime's abort() ends the program with exit code 3, which
        // no one can tell from exit(3).
        {"AbortExitsWithCode3", {"abort"}, "", 0},
        // Faults the program meets.
        {"NullWrite", {"null"}, Segv, 1},
        {"UnboundedRecursion", {"recurse"}, Segv, 1},
        {"IntegerDivisionByZero", {"divide"}, Fpe, 1},
        {"IllegalInstruction", {"illegal"}, Ill, 1},
        // Exception statuses, row by row of the table. The mingw runtime
        // resumes after a few of them (misalignment, integer overflow, array
        // bounds, floating-point stack check): those the child gives as its
        // exit code, the way an unhandled one ends a program.
        {"AccessViolation", {"raise", "0xC0000005"}, Segv, 1},
        {"InPageError", {"raise", "0xC0000006"}, Segv, 1},
        {"StackOverflow", {"raise", "0xC00000FD"}, Segv, 1},
        {"IllegalInstructionStatus", {"raise", "0xC000001D"}, Ill, 1},
        {"PrivilegedInstruction", {"raise", "0xC0000096"}, Ill, 1},
        {"IntegerDivideByZeroStatus", {"raise", "0xC0000094"}, Fpe, 1},
        {"IntegerOverflow", {"exit", "0xC0000095"}, Fpe, 1},
        {"FloatingPointFirst", {"exit", "0xC000008C"}, Fpe, 1},
        {"FloatingPointDivideByZero", {"raise", "0xC000008E"}, Fpe, 1},
        {"FloatingPointStackCheck", {"exit", "0xC0000092"}, Fpe, 1},
        {"FloatingPointLast", {"raise", "0xC0000093"}, Fpe, 1},
        {"DatatypeMisalignment", {"exit", "0x80000002"}, Bus, 1},
        {"NoMemory", {"raise", "0xC0000017"}, Bus, 1},
        {"Breakpoint", {"raise", "0x80000003"}, Trap, 1},
        {"SingleStep", {"raise", "0x80000004"}, Trap, 1},
        // Windows ends a program on Ctrl-C by this exit code, not by an
        // exception.
        {"EndedByCtrlC", {"exit", "0xC000013A"}, "Run-time error: Interrupt\r\n", 1},
        {"FastFail", {"raise", "0xC0000409"}, Abort, 1},
        {"HeapCorruption", {"raise", "0xC0000374"}, Abort, 1},
        {"FirstErrorStatus", {"exit", "0xC0000000"}, Abort, 1},
        {"LastErrorStatus", {"exit", "0xCFFFFFFF"}, Abort, 1},
        // Language runtimes end a program on an unhandled exception of
        // their own with its code; a guard page hit by no stack probe ends
        // it with the guard page's status.
        {"CppException", {"raise", "0xE06D7363"}, Abort, 1},
        {"DotNetException", {"raise", "0xE0434352"}, Abort, 1},
        {"FirstRuntimeCode", {"exit", "0xE0000000"}, Abort, 1},
        {"LastRuntimeCode", {"exit", "0xEFFFFFFF"}, Abort, 1},
        {"GuardPage", {"raise", "0x80000001"}, Segv, 1},
        {"GuardPageExitCode", {"exit", "0x80000001"}, Segv, 1},
        // The report follows every byte the child wrote, with no line end
        // put before it, and the child's own bytes are not translated.
        {"PartialLineThenCrash", {"say", "partial", "null"}, "partial" + Segv, 1},
        {"LineFeedKeptAsWritten", {"say", "line\n", "exit", "0"}, "line\n", 0},
        {"ManyLinesThenCrash", {"lines", "100000", "raise", "0xC0000409"}, manyLines(100000) + Abort, 1},
    };
    return table;
}

class ExecletWindowsEnd : public testing::TestWithParam<End> {};

TEST_P(ExecletWindowsEnd, OutputAndStatus)
{
    const End& e = GetParam();
    std::vector<std::string> args = {"x", Child};
    args.insert(args.end(), e.child.begin(), e.child.end());
    expectRun(runExeclet(args), e.out, e.status, e.name);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecletWindowsEnd, testing::ValuesIn(ends()),
                         [](const testing::TestParamInfo<End>& info) { return std::string(info.param.name); });

TEST(ExecletWindowsEnd, ReportFollowsTheChildInAFile)
{
    kit::RunOptions options;
    options.stdoutTo = kit::Stdout::File;
    expectRun(runExeclet({"x", Child, "say", "partial", "null"}, options), "partial" + Segv, 1, "to a file");
}

// ---------------------------------------------------------------------------
// Argument round trips: the child's argv is execlet's from the second on.

TEST(ExecletWindowsArguments, RoundTripByteForByte)
{
    const std::vector<std::vector<std::string>> sets = {
        {},
        {""},
        {"", "", ""},
        {"plain", "two words", "", "end"},
        {" "},
        {"\t"},
        {"tab\there"},
        {"line\nend", "carriage\rreturn", "\r\n"},
        {"\""},
        {"\"quoted\""},
        {"a\"b", "\"\"", "\"\"\""},
        {"a\\b", "\\\\server\\share", "C:\\dir\\"},
        {"tail\\", "tail\\\\", "spaced tail\\", "spaced tail\\\\"},
        {"\\", "\\\\", "\\\"", "\\\\\""},
        {"a\\\"b", "a\\\\\"b", "a\\\\\\\"b", "a \\\" b"},
        {"*", "?.txt", "%PATH%", "^&|<>"},
    };
    for (const std::vector<std::string>& set : sets) {
        std::vector<std::string> argv = {Child, "args"};
        argv.insert(argv.end(), set.begin(), set.end());
        std::string expected = argsOutput(argv);
        std::string what = kit::visible(expected);

        // Wine's own splitting first (wine gives the child its Windows path
        // as argument 0): a fault there is not execlet's.
        std::vector<std::string> direct(argv.begin() + 1, argv.end());
        kit::RunResult control = kit::runWindowsProgram(CHILD_EXE, direct);
        ASSERT_EQ(kit::visible(control.out), kit::visible(expected)) << "wine itself: " << what;

        argv.insert(argv.begin(), "x");
        expectRun(runExeclet(argv), expected, 0, what);
    }
}

// ---------------------------------------------------------------------------
// Wide arguments: a Windows parent gives execlet.exe a UTF-16 command line
// (the child's "spawn"), and the program must read back the same UTF-16
// arguments (the child's "wargs", in hex) as when that parent runs it
// directly, whatever the ANSI code page is.

std::string hex(const std::u16string& text)
{
    std::string units;
    char unit[8];
    for (char16_t c : text) {
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
        units += unit;
    }
    return units;
}

std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// What "wargs" prints for the wide argument vector argv.
std::string wargsOutput(const std::vector<std::u16string>& argv)
{
    std::string text = std::to_string(argv.size()) + "\n";
    for (const std::u16string& a : argv)
        text += hex(a) + "\n";
    return text;
}

// Runs "spawn" with the wide vector argv: its first entry is the program.
kit::RunResult spawn(const std::vector<std::u16string>& argv, kit::RunOptions options = {})
{
    std::vector<std::string> args = {"spawn"};
    for (const std::u16string& a : argv)
        args.push_back(hex(a));
    return kit::runWindowsProgram(CHILD_EXE, args, options);
}

struct WideRow {
    const char* name;
    std::vector<std::u16string> arguments;
};

void PrintTo(const WideRow& r, std::ostream* os)
{
    *os << r.name;
}

const std::vector<WideRow>& wideRows()
{
    static const std::vector<WideRow> table = {
        {"Cyrillic", {u"Привет", u"два слова"}},
        {"Cjk", {u"表", u"漢字 かな", u"한국어"}},
        {"Emoji", {u"\U0001F600", u"a \U0001F680 b"}},
        // Full-width look-alikes of a quote, a minus and a backslash, which a
        // best-fit conversion to the ANSI code page turns into the real ones.
        {"FullWidthLookAlikes", {u"Ａ＂Ｂ", u"−rf", u"＼\"", u"ｘ＂ ＆ ｙ"}},
        {"UnpairedSurrogates", {std::u16string(1, u'\xD800'), std::u16string(u"a") + u'\xDC00' + u"b",
                                std::u16string(u"\xDBFF ") + u'\xDFFF'}},
        // Under code page 932 the second byte of 表 is 0x5C, a backslash:
        // read narrow, the quote after it is no longer escaped.
        {"DoubleByteTrailBackslash", {u"表\\\" --evil", u"表\\", u"ソ\\\\\"", u"表\" 表"}},
        {"QuotesAndBackslashes", {u"", u"\"", u"a\\\\\"b", u"tail\\", u"два\\ \""}},
    };
    return table;
}

class ExecletWindowsWide : public testing::TestWithParam<WideRow> {
protected:
    void roundTrip(const kit::RunOptions& options)
    {
        const WideRow& row = GetParam();
        std::vector<std::u16string> argv = {wide(Child), u"wargs"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        std::string expected = wargsOutput(argv);

        kit::RunResult direct = spawn(argv, options);
        ASSERT_EQ(direct.out, expected) << "run directly: " << row.name;

        argv.insert(argv.begin(), {wide(Execlet), u"x"});
        expectRun(spawn(argv, options), expected, 0, row.name);
    }
};

TEST_P(ExecletWindowsWide, RoundTrip)
{
    roundTrip({});
}

// Wine takes its ANSI code page from the locale named by LANG. A row that
// takes seconds on a quiet machine has needed more than a minute on a loaded
// one: each call has several times that.
TEST_P(ExecletWindowsWide, RoundTripUnderCodePage932)
{
    kit::RunOptions options;
    options.env = {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"};
    options.timeoutSeconds = 300;
    kit::RunResult acp = kit::runWindowsProgram(CHILD_EXE, {"acp"}, options);
    ASSERT_EQ(acp.out, "932\n") << "wine: " << kit::visible(acp.err) << " status " << acp.exitCode;
    roundTrip(options);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecletWindowsWide, testing::ValuesIn(wideRows()),
                         [](const testing::TestParamInfo<WideRow>& info) { return std::string(info.param.name); });

// A program whose own name the ANSI code page cannot hold, found as given
// and with ".exe" added; the path of one that is missing is shown in UTF-8.
TEST(ExecletWindowsWideProgram, NameOutsideTheCodePage)
{
    kit::TempDir dir;
    std::filesystem::copy_file(CHILD_EXE, dir.file("Привет.exe"));
    std::u16string folder = wide(windowsPath(dir.path())) + u"\\";
    for (const char16_t* name : {u"Привет.exe", u"Привет"}) {
        std::vector<std::u16string> argv = {folder + name, u"wargs", u"表"};
        std::vector<std::u16string> read = {folder + u"Привет.exe", u"wargs", u"表"};
        kit::RunResult run = spawn({wide(Execlet), u"x", argv[0], argv[1], argv[2]});
        expectRun(run, wargsOutput(read), 0, "Привет");
    }
    kit::RunResult missing = spawn({wide(Execlet), u"x", folder + u"Нет\U0001F600"});
    expectRun(missing,
              "execlet error: Cannot execute " + windowsPath(dir.path()) +
                  "\\Нет\U0001F600: No such file or directory\r\n",
              Failure, "missing");
}

// ---------------------------------------------------------------------------
// Batch files: started through cmd, which acts on some characters wherever
// they stand. Plain arguments reach the batch file; one that cmd could act on
// is refused before anything runs.

struct BatchFolder {
    kit::TempDir dir;
    BatchFolder()
    {
        const std::string script = "@echo off\r\necho [%~1] [%~2] [%~3]\r\n";
        for (const char* name : {"run.bat", "upper.CMD", "per%cent.bat"})
            dir.write(name, script);
        std::filesystem::copy_file(HELLO_EXE, dir.file("hello.exe"));
        std::filesystem::create_directory(dir.file("folder.bat"));
    }
};

TEST(ExecletWindowsBatch, PlainArgumentsReachIt)
{
    BatchFolder folder;
    kit::RunOptions options;
    options.dir = folder.dir.path();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"run.bat", "input", "3"}, "[input] [3] []\r\n"},
        {{"run.bat", "two words", "", "a,b;c=d"}, "[two words] [] [a,b;c=d]\r\n"},
        // A tab separates arguments for cmd as a blank does.
        {{"run.bat", "tab\there", "next"}, "[tab\there] [next] []\r\n"},
        {{"run.bat", "(x)", "C:\\dir\\", "*.txt"}, "[(x)] [C:\\dir\\] [*.txt]\r\n"},
        {{"run.BAT.", "dots"}, "[dots] [] []\r\n"},
        {{"run.bat. .", "blanks"}, "[blanks] [] []\r\n"},
        {{"upper.CMD", "cmd"}, "[cmd] [] []\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expectRun(runExeclet(args, options), c.out, 0, c.args[0] + " " + c.args[1]);
    }
}

TEST(ExecletWindowsBatch, ArgumentsCmdActsOnAreRefused)
{
    BatchFolder folder;
    kit::RunOptions options;
    options.dir = folder.dir.path();
    const std::string refused = "An argument cannot be passed to a batch file safely\r\n";
    const std::vector<std::string> arguments = {
        "a&hello.exe", "x\" & hello.exe & rem \"", "%PATH%", "a^b", "!x!", "a|b", "a&echo>marker.txt",
        "a>marker.txt", "a<b", "\"", "line\nhello.exe", "cr\rhello.exe", "100%",
        // Every control character but the tab: C0, DEL and C1 (U+0085 is
        // a line end to some readers, U+009B a terminal's escape).
        "bell\a", "del\x7F", "next\xC2\x85line", "csi\xC2\x9B""2J", "c1 last\xC2\x9F",
    };
    for (const std::string& argument : arguments) {
        expectRun(runExeclet({"x", "run.bat", "plain", argument}, options),
                  "execlet error: Cannot execute run.bat: " + refused, Failure, argument);
        expectRun(runExeclet({"x", "upper.cmd", argument}, options),
                  "execlet error: Cannot execute upper.cmd: " + refused, Failure, argument);
    }
    // cmd would start and end normally: what is not there is told first.
    expectRun(runExeclet({"x", "missing.bat", "a&hello.exe"}, options),
              "execlet error: Cannot execute missing.bat: No such file or directory\r\n", Failure, "missing.bat");
    expectRun(runExeclet({"x", "folder.bat"}, options),
              "execlet error: Cannot execute folder.bat: Permission denied\r\n", Failure, "folder.bat");
    // The batch file's own path is its argument 0, and as open to cmd.
    expectRun(runExeclet({"x", "per%cent.bat", "plain"}, options),
              "execlet error: Cannot execute per%cent.bat: " + refused, Failure, "per%cent.bat");
    EXPECT_FALSE(std::filesystem::exists(folder.dir.file("marker.txt")));
}

// ---------------------------------------------------------------------------
// Nothing outlives execlet: the program runs in a job of execlet's own.

// A judge (the child's "judge", which runs execlet.exe inside a job of its
// own) terminates execlet.exe while its program and a grandchild sleep: both
// end with it, and neither writes the file it would write a minute later.
TEST(ExecletWindowsJob, KilledExecletLeavesNoProcess)
{
    kit::TempDir dir;
    std::string folder = windowsPath(dir.path());
    kit::RunOptions options;
    options.timeoutSeconds = 180;
    expectRun(kit::runWindowsProgram(CHILD_EXE, {"judge", folder, Execlet, "x", Child, "tree", folder}, options),
              "child ended\ngrandchild ended\n", 0, "judge");
    EXPECT_FALSE(std::filesystem::exists(dir.file("child.late")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("grandchild.late")));
}

// A process the program leaves running, which writes once the program has
// ended, is ended before the report: it may have written before the report,
// never after it. Read to the end of the pipe, which it holds while it runs.
TEST(ExecletWindowsJob, NothingFollowsTheReport)
{
    struct Case {
        std::vector<std::string> child;
        std::string report;
        int status;
    };
    const Case cases[] = {
        {{"leave", "late\n", "null"}, Segv, 1},
        {{"leave", "late\n", "raise", "0xE06D7363"}, Abort, 1},
        {{"leave", "late\n", "exit", "0"}, "", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"x", Child};
        args.insert(args.end(), c.child.begin(), c.child.end());
        kit::RunResult run = runExeclet(args);
        std::string what = c.child.back();
        if (run.out == "late\n" + c.report)
            run.out = c.report;
        expectRun(run, c.report, c.status, what);
    }
}

// A process left behind that writes in a tight loop is still writing when
// the program ends: the report waits until the job holds no process, so on
// Windows it is the last thing out, run after run. Wine counts a process
// out of its job as soon as it is told to end, while the process itself
// may still finish the write it was making (seen on a loaded machine: one
// flood line after the report, 1 run in about 60), so here the row shows
// that a flood neither delays, loses nor splits the report: the output is
// whole flood lines, the report once, then at most whole flood lines.
TEST(ExecletWindowsJob, FloodEndsBeforeTheReport)
{
    const std::string flood = "0123456789\n";
    for (int run = 0; run < 20; ++run) {
        kit::RunResult result = runExeclet({"x", Child, "flood", flood, "null"});
        std::string what = "run " + std::to_string(run);
        ASSERT_FALSE(result.timedOut) << what;
        EXPECT_EQ(result.exitCode, 1) << what;
        size_t report = result.out.find(Segv);
        ASSERT_NE(report, std::string::npos)
            << what << ": " << kit::visible(result.out) << "; standard error: " << kit::visible(result.err);
        ASSERT_GE(report, flood.size()) << what << ": the flood never ran";
        std::string before = result.out.substr(0, report);
        std::string after = result.out.substr(report + Segv.size());
        EXPECT_EQ(before.size() % flood.size(), 0u) << what;
        EXPECT_EQ(before.find_first_not_of(flood), std::string::npos) << what;
        EXPECT_EQ(after.size() % flood.size(), 0u) << what << ": " << kit::visible(after);
        EXPECT_EQ(after.find_first_not_of(flood), std::string::npos) << what << ": " << kit::visible(after);
    }
}

// ---------------------------------------------------------------------------
// Which program: the path as given, else with ".exe" added; nothing else.

struct Folder {
    kit::TempDir dir;
    Folder()
    {
        std::filesystem::copy_file(CHILD_EXE, dir.file("solution.exe"));
        std::filesystem::copy_file(CHILD_EXE, dir.file("both.exe"));
        dir.write("both", "not a program\n");
        dir.write("notes.txt", "not a program either\n");
        std::filesystem::create_directory(dir.file("folder"));
        std::filesystem::create_directory(dir.file("shadow"));
        std::filesystem::copy_file(CHILD_EXE, dir.file("shadow.exe"));
        std::filesystem::copy_file(NEEDS_LIBRARY_EXE, dir.file("needs_library.exe"));
    }
};

// Windows' MAX_PATH, the size of a whole path with its terminating null.
constexpr size_t MaxPath = 260;

// A path of a missing folder on Z: of exactly length units, no name in it
// longer than the system takes.
std::string longPath(size_t length)
{
    std::string path = "Z:\\" + std::string(200, 'n') + "\\";
    return path + std::string(length - path.size(), 'n');
}

TEST(ExecletWindowsProgram, FoundAsGivenOrWithExe)
{
    Folder folder;
    kit::RunOptions options;
    options.dir = folder.dir.path();
    std::string deepPath = "deep";
    while (deepPath.size() < 300)
        deepPath += "\\folder";
    struct Case {
        std::string path;
        std::string out;
        int status;
    };
    const Case cases[] = {
        {"solution.exe", argsOutput({"solution.exe", "args"}), 0},
        {"solution", argsOutput({"solution.exe", "args"}), 0},
        {".\\solution", argsOutput({".\\solution.exe", "args"}), 0},
        {"missing", "execlet error: Cannot execute missing: No such file or directory\r\n", Failure},
        {"missing.exe", "execlet error: Cannot execute missing.exe: No such file or directory\r\n", Failure},
        {"nowhere\\solution", "execlet error: Cannot execute nowhere\\solution: No such file or directory\r\n", Failure},
        // A control byte is escaped so that the error stays one line; the
        // backslash, the separator of every path here, is not.
        {"no\nwhere\\sol\tution", "execlet error: Cannot execute no\\nwhere\\sol\\tution: No such file or directory\r\n", Failure},
        // The exact name wins, whatever it is.
        {"both", "execlet error: Cannot execute both: Exec format error\r\n", Failure},
        {"shadow", "execlet error: Cannot execute shadow: Permission denied\r\n", Failure},
        {"folder", "execlet error: Cannot execute folder: Permission denied\r\n", Failure},
        {"notes.txt", "execlet error: Cannot execute notes.txt: Exec format error\r\n", Failure},
        // Longer than the system takes: one name, or the whole path.
        {std::string(300, 'n'), "execlet error: Cannot execute " + std::string(300, 'n') + ": File name too long\r\n", Failure},
        {deepPath, "execlet error: Cannot execute " + deepPath + ": File name too long\r\n", Failure},
        // Names of 255 units are the longest the system takes (both paths
        // stay below MAX_PATH).
        {"Z:\\" + std::string(255, 'n'), "execlet error: Cannot execute Z:\\" + std::string(255, 'n') + ": No such file or directory\r\n", Failure},
        {"Z:\\" + std::string(256, 'n'), "execlet error: Cannot execute Z:\\" + std::string(256, 'n') + ": File name too long\r\n", Failure},
        // A whole path of MAX_PATH - 1 units is the longest the system
        // takes: MAX_PATH counts the terminating null.
        {longPath(MaxPath - 1),
         "execlet error: Cannot execute " + longPath(MaxPath - 1) + ": No such file or directory\r\n", Failure},
        {longPath(MaxPath), "execlet error: Cannot execute " + longPath(MaxPath) + ": File name too long\r\n", Failure},
        {longPath(MaxPath + 1), "execlet error: Cannot execute " + longPath(MaxPath + 1) + ": File name too long\r\n",
         Failure},
        // No file has an empty name, nor one of blanks only.
        {"", "execlet error: Cannot execute : No such file or directory\r\n", Failure},
        {" ", "execlet error: Cannot execute  : No such file or directory\r\n", Failure},
        {"   ", "execlet error: Cannot execute    : No such file or directory\r\n", Failure},
        // Network, device and \\?\ paths: where Linux has no words for the
        // error, the system's own text (wine's here), never a number.
        {"\\\\", "execlet error: Cannot execute \\\\: Bad device type\r\n", Failure},
        {"\\\\server\\share\\x.exe", "execlet error: Cannot execute \\\\server\\share\\x.exe: Bad device type\r\n", Failure},
        {"\\\\.\\NUL", "execlet error: Cannot execute \\\\.\\NUL: Bad device type\r\n", Failure},
        {"\\\\?\\UNC\\server\\share\\x.exe", "execlet error: Cannot execute \\\\?\\UNC\\server\\share\\x.exe: Bad device type\r\n", Failure},
        {"\\\\?\\Z:\\missing.exe", "execlet error: Cannot execute \\\\?\\Z:\\missing.exe: No such file or directory\r\n", Failure},
        {"Q:\\missing.exe", "execlet error: Cannot execute Q:\\missing.exe: No such file or directory\r\n", Failure},
        // The loader gives up before main. It is the program's end all the
        // same: any program can end with that code.
        {"needs_library.exe", "Run-time error: A DLL it needs was not found\r\n", 1},
    };
    for (const Case& c : cases)
        expectRun(runExeclet({"x", c.path, "args"}, options), c.out, c.status, c.path);
}

// A name of blanks only is no file's: on Windows the system drops the
// trailing blanks and opens the folder, under wine nothing has the name, so
// that ".exe" added to it would run a file such as " .exe". It is refused
// before either, as the empty name is, whose ".exe" is ".exe".
TEST(ExecletWindowsProgram, BlankNameRunsNoFileOfBlanksAndExe)
{
    kit::TempDir dir;
    for (const char* name : {".exe", " .exe", "   .exe"})
        std::filesystem::copy_file(CHILD_EXE, dir.file(name));
    kit::RunOptions options;
    options.dir = dir.path();
    for (const std::string name : {"", " ", "   "})
        expectRun(runExeclet({"x", name, "args"}, options),
                  "execlet error: Cannot execute " + name + ": No such file or directory\r\n", Failure,
                  "[" + name + "]");
    // A tab is no blank the system drops, but no file's name holds one.
    expectRun(runExeclet({"x", "\t", "args"}, options),
              "execlet error: Cannot execute \\t: No such file or directory\r\n", Failure, "tab");
    // Each file is there, and runs by its own name.
    for (const std::string name : {".exe", " .exe", "   .exe"})
        expectRun(runExeclet({"x", name, "args"}, options), argsOutput({name, "args"}), 0, name);
}

TEST(ExecletWindowsProgram, NoPathSearch)
{
    // cmd.exe is on wine's PATH, in C:\windows\system32.
    expectRun(runExeclet({"x", "cmd.exe", "/c", "exit 0"}),
              "execlet error: Cannot execute cmd.exe: No such file or directory\r\n", Failure, "cmd.exe");
}

// The loader's statuses for a program that never ran are run-time errors of
// their own texts: a program that ran can end with them too, and must not
// make its run read as one execlet could not start (255).
TEST(ExecletWindowsProgram, LoaderStatusesCannotForgeAFailedStart)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0xC0000135", "A DLL it needs was not found"},
        {"0xC0000138", "An ordinal it needs is missing from a DLL"},
        {"0xC0000139", "An entry point it needs is missing from a DLL"},
        {"0xC0000142", "A DLL it needs failed to initialise"},
        {"0xC000026B", "A DLL it needs failed to initialise"},
        {"0xC000007B", "It or a DLL it needs is no image for this machine"},
        {"0xC0000145", "It failed to initialise"},
        {"0xC0150002", "Its side-by-side configuration is wrong"},
    };
    for (const auto& [code, reason] : cases) {
        std::string report = "Run-time error: " + std::string(reason) + "\r\n";
        expectRun(runExeclet({"x", Child, "say", "answer\n", "exit", code}), "answer\n" + report, 1, code);
        expectRun(runExeclet({"x", Child, "say", "answer\n", "raise", code}), "answer\n" + report, 1, code);
    }
}

// Whatever code a program ends with, it is a normal end or a run-time error.
TEST(ExecletWindowsProgram, NoExitCodeGivesFailure)
{
    std::mt19937 random(7);  // fixed, so that a failure can be run again
    for (int i = 0; i < 16; ++i) {
        std::string code = std::to_string(random());
        kit::RunResult run = runExeclet({"x", Child, "exit", code});
        EXPECT_FALSE(run.timedOut) << code;
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << code << ": " << run.exitCode;
        EXPECT_EQ(run.out.rfind("execlet error: ", 0), std::string::npos) << code;
    }
}

// ---------------------------------------------------------------------------
// What the child inherits, and execlet's own statuses.

TEST(ExecletWindowsInherits, DirectoryEnvironmentAndInput)
{
    kit::TempDir dir;
    kit::RunOptions options;
    options.dir = dir.path();
    options.env = {"EXECLET_PROBE=probe value"};
    expectRun(runExeclet({"x", Child, "where", "EXECLET_PROBE"}, options),
              windowsPath(dir.path()) + "\nprobe value\n", 0, "where");

    kit::RunOptions input;
    input.input = "5 3";
    expectRun(runExeclet({"x", windowsPath(TERMCALC_EXE)}, input), "21\r\n5\r\n", 0, "termcalc.exe");
    expectRun(runExeclet({"x", windowsPath(HELLO_EXE)}), "hello\r\n", 0, "hello.exe");
}

// The command line of cmd for a batch file holds at most 32766 UTF-16 units:
// a longer one is refused, not cut short. Each "," is quoted there, so the
// line grows past what execlet's own line, which wine writes, can hold.
TEST(ExecletWindowsStatus, ArgumentListTooLong)
{
    BatchFolder folder;
    kit::RunOptions options;
    options.dir = folder.dir.path();
    std::vector<std::string> args = {"x", "run.bat"};
    args.insert(args.end(), 12000, ",");
    expectRun(runExeclet(args, options),
              "execlet error: Cannot execute run.bat: Argument list too long\r\n", Failure, "batch file");
}

// A quote is passed as \" (two units), the C runtime's own form: 6552 of them
// fit the system's line, where the quoted form "\"" (four) would not.
TEST(ExecletWindowsArguments, ManyQuotesFitTheLine)
{
    std::vector<std::string> argv = {Child, "args"};
    argv.insert(argv.end(), 6552, "\"");
    std::string expected = argsOutput(argv);
    argv.insert(argv.begin(), "x");
    expectRun(runExeclet(argv), expected, 0, "6552 quotes");
}

// Errors no path makes wine give, made by the child's "fail", which has one
// of execlet's calls fail at once with the code; the child's program, which
// would say "ran", must never run.
struct CallFailure {
    const char* name;
    const char* call;
    const char* code;
    std::string out;
};

void PrintTo(const CallFailure& f, std::ostream* os)
{
    *os << f.name;
}

const std::vector<CallFailure>& callFailures()
{
    const std::string cannot = "execlet error: Cannot execute " + Child + ": ";
    static const std::vector<CallFailure> table = {
        // Windows' code for a drive that is not there, in Linux's words for
        // a path that is not there: wine itself says the file is not found.
        {"InvalidDriveInLinuxWords", "CreateProcessW", "15", cannot + "No such file or directory\r\n"},
        // An application's own code (bit 29), which no system has a text
        // for: strerror's words for an unknown number, never an empty reason.
        {"NoSystemTextNeverAnEmptyReason", "CreateProcessW", "0x20000001",
         cannot + "Unknown error 536870913\r\n"},
        // Without its job the program would outlive execlet, and without
        // being in it start what outlives it: neither runs.
        {"NoJobNoRun", "CreateJobObjectW", "8",
         "execlet error: Cannot make a job for " + Child + ": Cannot allocate memory\r\n"},
        {"NotInTheJobNoRun", "AssignProcessToJobObject", "5",
         "execlet error: Cannot put in a job " + Child + ": Permission denied\r\n"},
    };
    return table;
}

class ExecletWindowsCallFails : public testing::TestWithParam<CallFailure> {};

TEST_P(ExecletWindowsCallFails, OneErrorLineAndNoRun)
{
    const CallFailure& f = GetParam();
    std::vector<std::string> args = {"fail", f.call, f.code, Execlet, "x", Child, "say", "ran\n", "exit", "0"};
    expectRun(kit::runWindowsProgram(CHILD_EXE, args), f.out, Failure, f.name);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecletWindowsCallFails, testing::ValuesIn(callFailures()),
                         [](const testing::TestParamInfo<CallFailure>& info) { return std::string(info.param.name); });

TEST(ExecletWindowsStatus, UsageErrors)
{
    const std::string usage =
        "execlet error: No program to run; usage: execlet placeholder program [argument ...]\r\n";
    expectRun(runExeclet({}), usage, Failure, "no arguments");
    expectRun(runExeclet({"x"}), usage, Failure, "placeholder only");
}

// A Windows parent reads all 32 bits of the exit code, where wine hands a
// Linux parent only the low 8: the child's "status" request shows them.
TEST(ExecletWindowsStatus, ExitCodeIsNeverAllOnes)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"x", Child, "exit", "7"}, "00000000\n"},
        {{"x", Child, "null"}, Segv + "00000001\n"},
        {{"x", "missing"}, "execlet error: Cannot execute missing: No such file or directory\r\n000000FF\n"},
        {{"x"}, "execlet error: No program to run; usage: execlet placeholder program [argument ...]\r\n000000FF\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"status", Execlet};
        args.insert(args.end(), c.args.begin(), c.args.end());
        kit::RunResult run = kit::runWindowsProgram(CHILD_EXE, args);
        expectRun(run, c.out, 0, c.args.back());
    }
}

}  // namespace
