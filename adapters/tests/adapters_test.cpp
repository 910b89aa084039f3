// End-to-end tests of the two adapters that put labelcheck inside a judge:
// labelcheck-validator, called as an output validator of a problem package
// (`VALIDATOR input answer feedback_dir < team_output`: 42, 43, else a judge
// error), and labelcheck-testlib, called as a testlib checker (`CHECKER
// input output answer`: 0, 1, 3). Every row of the table runs through both,
// called as each convention calls it, with a private TMPDIR that must be
// empty again afterwards. The answer argument names no file: the adapters
// must not need it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

enum class Outcome { Accept, Wrong, JudgeError };

// What a row must give: the outcome and the message (labelcheck's text in
// UTF-8 after the verdict code, or why the adapter could not judge).
struct Expect {
    Outcome outcome;
    std::string message;
};

Expect accepted() { return {Outcome::Accept, "ok!"}; }
Expect wrong(int code, const std::string& text)
{
    return {Outcome::Wrong, "wrong answer, verdict " + std::to_string(code) + ": " + text};
}
Expect judgeError(const std::string& why) { return {Outcome::JudgeError, why}; }

const std::string wrongFirstLine = "неверная первая строка выходного файла!";
std::string countText(const std::string& field12)
{
    return "Неверное число рейсов " + field12 + " в выходном файле!";
}

const std::string triangle = "3 3\n1 2\n2 3\n3 1\n";
const std::string square = "4 4\n1 2\n2 3\n3 4\n4 1\n";
const std::string noAnswer = "/nonexistent/answer";

// What stands at the path of the task or of the team output.
// HundredMegabytes: made when the row runs, not when the table is.
enum class Kind { Bytes, Missing, Fifo, HundredMegabytes };

struct Row {
    const char* name;
    Kind taskKind;
    std::string task;
    Kind outputKind;
    std::string output;
    Expect expect;
    // Set up before the run: the environment and limits of the call.
    std::vector<std::string> env = {};
    std::vector<kit::ResourceLimit> limits = {};
};

// A place for one row: the kit's adapters with labelcheck beside them, the
// task, the team output, a feedback folder and a private TMPDIR.
struct Stage {
    kit::TempDir dir;
    std::string bin = dir.file("bin");
    std::string tmp = dir.file("tmp");
    std::string feedback = dir.file("feedback");
    std::string task = dir.file("task.in");
    std::string output = dir.file("team.out");

    Stage()
    {
        fs::create_directory(bin);
        fs::create_directory(tmp);
        fs::create_directory(feedback);
        for (const char* adapter : {"labelcheck-validator", "labelcheck-testlib"})
            fs::copy_file(std::string(ADAPTERS_DIR) + "/" + adapter, bin + "/" + adapter);
        fs::create_symlink(LABELCHECK, bin + "/labelcheck");
    }

    // The task and an accepted output, for the cases about something else.
    void writeTriangle() const
    {
        kit::writeFile(task, "3 3\n1 2\n2 3\n3 1\n");
        kit::writeFile(output, "YES\n1 2 3\n");
    }

    std::string validator() const { return bin + "/labelcheck-validator"; }
    std::string testlib() const { return bin + "/labelcheck-testlib"; }

    // Whatever the adapter left in TMPDIR.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp))
            names.push_back(entry.path().filename());
        return names;
    }
};

// A 100 MB label line on a task of three edges: judged to its end and
// rejected for its count, 49,999,998 labels.
std::string hundredMegabytes()
{
    std::string answer = "YES\n";
    answer.reserve(100'000'010);
    while (answer.size() < 100'000'000)
        answer += "1 ";
    return answer + "\n";
}

std::string bytesOf(Kind kind, const std::string& bytes)
{
    return kind == Kind::HundredMegabytes ? hundredMegabytes() : bytes;
}

void place(const std::string& path, Kind kind, const std::string& bytes)
{
    switch (kind) {
    case Kind::Bytes:
    case Kind::HundredMegabytes: kit::writeFile(path, bytesOf(kind, bytes)); break;
    case Kind::Missing: break;
    case Kind::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    }
}

constexpr int HangSeconds = 60;

// The text with the stage's paths in place of <task>, <output>, <feedback>
// and <bin>.
std::string withPaths(std::string text, const Stage& stage)
{
    for (auto [word, path] : {std::pair{"<task>", stage.task}, std::pair{"<output>", stage.output},
                              std::pair{"<feedback>", stage.feedback}, std::pair{"<bin>", stage.bin}})
        if (auto at = text.find(word); at != std::string::npos)
            text.replace(at, std::string(word).size(), path);
    return text;
}

// A test's name is its row's name.
template <class Param>
std::string paramName(const testing::TestParamInfo<Param>& info)
{
    return info.param.name;
}

kit::RunOptions optionsFor(const Row& row, const Stage& stage)
{
    kit::RunOptions options;
    options.env = row.env;
    options.env.push_back("TMPDIR=" + stage.tmp);
    // Rows that set TMPDIR themselves come later and win.
    std::rotate(options.env.begin(), options.env.end() - 1, options.env.end());
    options.limits = row.limits;
    options.timeoutSeconds = HangSeconds;
    return options;
}

void expectEnded(const kit::RunResult& run)
{
    ASSERT_FALSE(run.timedOut) << "still running after " << HangSeconds << " s";
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
}

// The validator, with the team output on standard input from a pipe or from
// a regular file: the two ways a judge hands it over.
void checkValidator(const Row& row, bool fromFile)
{
    Stage stage;
    place(stage.task, row.taskKind, row.task);
    kit::RunOptions options = optionsFor(row, stage);
    options.input = bytesOf(row.outputKind, row.output);
    options.inputFromFile = fromFile;
    auto run = kit::runProgram({stage.validator(), stage.task, noAnswer, stage.feedback}, options);
    expectEnded(run);
    std::string message = kit::readFile(stage.feedback + "/judgemessage.txt");
    std::string want = withPaths(row.expect.message, stage);
    switch (row.expect.outcome) {
    case Outcome::Accept:
    case Outcome::Wrong:
        EXPECT_EQ(run.exitCode, row.expect.outcome == Outcome::Accept ? 42 : 43);
        EXPECT_EQ(message, want + "\n");
        EXPECT_EQ(run.err, "");
        break;
    case Outcome::JudgeError:
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(message, "judge error: " + want + "\n");
        EXPECT_EQ(run.err, "labelcheck-validator: judge error: " + want + "\n");
        break;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(stage.leftovers(), std::vector<std::string>{});
}

void checkTestlib(const Row& row)
{
    Stage stage;
    place(stage.task, row.taskKind, row.task);
    place(stage.output, row.outputKind, row.output);
    auto run = kit::runProgram({stage.testlib(), stage.task, stage.output, noAnswer}, optionsFor(row, stage));
    expectEnded(run);
    std::string want = withPaths(row.expect.message, stage);
    switch (row.expect.outcome) {
    case Outcome::Accept:
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "ok " + want + "\n");
        break;
    case Outcome::Wrong:
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, want + "\n");
        break;
    case Outcome::JudgeError:
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_EQ(run.err, "FAIL labelcheck-testlib: " + want + "\n");
        break;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(stage.leftovers(), std::vector<std::string>{});
}

class AdapterTable : public testing::TestWithParam<Row> {};

TEST_P(AdapterTable, ValidatorFromPipe) { checkValidator(GetParam(), false); }
TEST_P(AdapterTable, ValidatorFromFile) { checkValidator(GetParam(), true); }
TEST_P(AdapterTable, Testlib) { checkTestlib(GetParam()); }

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(Verdicts, AdapterTable, testing::Values(
    Row{"accepted", Kind::Bytes, triangle, Kind::Bytes, "YES\n1 2 3\n", accepted()},
    Row{"no_final_line_feed", Kind::Bytes, triangle, Kind::Bytes, "YES\n1 2 3", accepted()},
    Row{"rejected_vertex_4", Kind::Bytes, square, Kind::Bytes, "YES\n1 3 2 4\n",
        wrong(6, "нарушение взаимной простоты у вершины            4")},
    Row{"empty_output", Kind::Bytes, triangle, Kind::Bytes, "", wrong(1, wrongFirstLine)},
    Row{"nul_in_first_line", Kind::Bytes, triangle, Kind::Bytes, std::string("Y\0S\n1 2 3\n", 10),
        wrong(1, wrongFirstLine)},
    // A zero byte ends a piece of the label line as its end would.
    Row{"nul_in_labels", Kind::Bytes, triangle, Kind::Bytes, std::string("YES\n1 2\0 3\n", 11), accepted()},
    Row{"hundred_megabytes", Kind::Bytes, triangle, Kind::HundredMegabytes, "",
        wrong(4, countText("    49999998"))}),
    paramName<Row>);

INSTANTIATE_TEST_SUITE_P(Faults, AdapterTable, testing::Values(
    Row{"task_missing", Kind::Missing, "", Kind::Bytes, "YES\n1 2 3\n",
        judgeError("the task is not a regular file: <task>")},
    Row{"task_fifo", Kind::Fifo, "", Kind::Bytes, "YES\n1 2 3\n",
        judgeError("the task is not a regular file: <task>")},
    Row{"task_broken", Kind::Bytes, "3 x\n", Kind::Bytes, "YES\n1 2 3\n",
        judgeError("labelcheck cannot judge: input.txt: the header does not hold two integers")},
    Row{"tmpdir_unwritable", Kind::Bytes, triangle, Kind::Bytes, "YES\n1 2 3\n",
        judgeError("cannot make a private folder in /proc"), {"TMPDIR=/proc"}},
    Row{"tmpdir_missing", Kind::Bytes, triangle, Kind::Bytes, "YES\n1 2 3\n",
        judgeError("cannot make a private folder in /nonexistent"), {"TMPDIR=/nonexistent"}}),
    paramName<Row>);

// Faults of one convention's call, or of what stands around the adapter:
// each is a judge error with one line saying why, and nothing is left.
struct Call {
    const char* name;
    // Sets up the stage and returns the command line and its options.
    std::function<std::vector<std::string>(Stage&, kit::RunOptions&)> setUp;
    int status;
    std::string err;  // with <task>, <output>, <feedback> and <bin> for the stage's paths
};

void PrintTo(const Call& call, std::ostream* os) { *os << call.name; }

class AdapterFault : public testing::TestWithParam<Call> {};

TEST_P(AdapterFault, Run)
{
    const Call& call = GetParam();
    Stage stage;
    stage.writeTriangle();
    kit::RunOptions options;
    options.env = {"TMPDIR=" + stage.tmp};
    options.input = "YES\n1 2 3\n";
    options.timeoutSeconds = HangSeconds;
    std::vector<std::string> argv = call.setUp(stage, options);
    auto run = kit::runProgram(argv, options);
    expectEnded(run);
    EXPECT_EQ(run.exitCode, call.status);
    EXPECT_EQ(run.err, withPaths(call.err, stage));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(stage.leftovers(), std::vector<std::string>{});
}

auto validator(std::function<void(Stage&, kit::RunOptions&)> change = {})
{
    return [change](Stage& stage, kit::RunOptions& options) {
        if (change)
            change(stage, options);
        return std::vector<std::string>{stage.validator(), stage.task, noAnswer, stage.feedback};
    };
}

auto testlib(std::function<void(Stage&, kit::RunOptions&)> change = {})
{
    return [change](Stage& stage, kit::RunOptions& options) {
        if (change)
            change(stage, options);
        return std::vector<std::string>{stage.testlib(), stage.task, stage.output, noAnswer};
    };
}

// labelcheck beside the adapters replaced by a script.
void fakeLabelcheck(Stage& stage, const std::string& script)
{
    fs::remove(stage.bin + "/labelcheck");
    kit::writeFile(stage.bin + "/labelcheck", "#!/bin/sh\n" + script);
    fs::permissions(stage.bin + "/labelcheck", fs::perms::owner_all);
}

// labelcheck neither beside the adapters nor on PATH: a PATH of an empty
// folder, so that an installed kit's labelcheck is not found either.
void noLabelcheck(Stage& stage, kit::RunOptions& options)
{
    fs::remove(stage.bin + "/labelcheck");
    std::string empty = stage.dir.file("empty");
    fs::create_directory(empty);
    options.env.push_back("PATH=" + empty);
}

// labelcheck on PATH only; the adapter called by a relative path.
void labelcheckOnPath(Stage& stage, kit::RunOptions& options)
{
    fs::remove(stage.bin + "/labelcheck");
    options.env.push_back("PATH=" + fs::path(LABELCHECK).parent_path().string() + ":/usr/bin:/bin");
    options.dir = stage.bin;
}

// TMPDIR given relative to the folder the adapter is called from.
void relativeTmpdir(Stage& stage, kit::RunOptions& options)
{
    options.env = {"TMPDIR=tmp"};
    options.dir = stage.dir.path();
}

// An rm first on PATH that removes what it is given and then fails.
void failingRm(Stage& stage, kit::RunOptions& options)
{
    std::string tools = stage.dir.file("tools");
    fs::create_directory(tools);
    kit::writeFile(tools + "/rm", "#!/bin/sh\n/bin/rm \"$@\"\nexit 1\n");
    fs::permissions(tools + "/rm", fs::perms::owner_all);
    options.env.push_back("PATH=" + tools + ":/usr/bin:/bin");
}

// A command line run with a standard error that is a pipe whose reading
// end is closed.
std::vector<std::string> withBrokenStderr(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"/usr/bin/perl", "-e", "pipe(R, W); close R; open STDERR, '>&', \\*W; close W; exec @ARGV"});
    return argv;
}

const std::string validatorError = "labelcheck-validator: judge error: ";
const std::string testlibError = "FAIL labelcheck-testlib: ";

INSTANTIATE_TEST_SUITE_P(Calls, AdapterFault, testing::Values(
    Call{"validator_feedback_missing",
         validator([](Stage& stage, kit::RunOptions&) { fs::remove(stage.feedback); }), 1,
         validatorError + "no feedback folder: <feedback>\n"},
    // Even root cannot write in /proc.
    Call{"validator_feedback_read_only",
         [](Stage& stage, kit::RunOptions&) {
             return std::vector<std::string>{stage.validator(), stage.task, noAnswer, "/proc"};
         },
         1, validatorError + "cannot write in the feedback folder: /proc\n"},
    Call{"validator_too_few_arguments",
         [](Stage& stage, kit::RunOptions&) { return std::vector<std::string>{stage.validator(), stage.task}; }, 1,
         validatorError + "usage: labelcheck-validator INPUT ANSWER FEEDBACK_DIR [ARGS...] < TEAM_OUTPUT\n"},
    Call{"validator_no_labelcheck", validator(noLabelcheck), 1,
         validatorError + "labelcheck is neither beside <bin>/labelcheck-validator nor on PATH\n"},
    Call{"validator_labelcheck_killed", validator([](Stage& stage, kit::RunOptions&) {
             fakeLabelcheck(stage, "kill -KILL $$\n");
         }),
         1, validatorError + "labelcheck was killed by signal 9\n"},
    // A full disk: the copy of a team output from a pipe hits the file size
    // limit.
    Call{"validator_disk_full", validator([](Stage&, kit::RunOptions& options) {
             options.input = "YES\n" + std::string(1 << 20, '1') + "\n";
             options.limits = {{RLIMIT_FSIZE, 1 << 16, 1 << 16}};
         }),
         1, validatorError + "cannot copy the team output from standard input (closed? disk full?)\n"},
    Call{"validator_stdin_closed", validator([](Stage&, kit::RunOptions& options) { options.closeStdin = true; }), 1,
         validatorError + "cannot copy the team output from standard input (closed? disk full?)\n"},
    // No output file at all is the contestant's, as testlib takes it: a
    // presentation error, not the checker's failure.
    Call{"testlib_output_missing", testlib([](Stage& stage, kit::RunOptions&) { fs::remove(stage.output); }), 2,
         "wrong output format, no output file: <output>\n"},
    Call{"testlib_output_fifo", testlib([](Stage& stage, kit::RunOptions&) {
             fs::remove(stage.output);
             ASSERT_EQ(mkfifo(stage.output.c_str(), 0644), 0);
         }),
         3, testlibError + "the output is not a regular file: <output>\n"},
    Call{"testlib_too_few_arguments",
         [](Stage& stage, kit::RunOptions&) {
             return std::vector<std::string>{stage.testlib(), stage.task, stage.output};
         },
         3, testlibError + "usage: labelcheck-testlib INPUT OUTPUT ANSWER [RESULT_FILE [-appes]]\n"},
    Call{"testlib_no_labelcheck", testlib(noLabelcheck), 3,
         testlibError + "labelcheck is neither beside <bin>/labelcheck-testlib nor on PATH\n"},
    // The status still gives the verdict when standard error is closed.
    Call{"testlib_stderr_closed",
         [](Stage& stage, kit::RunOptions&) {
             return std::vector<std::string>{"/bin/sh", "-c", "exec 2>&-; exec \"$0\" \"$@\"", stage.testlib(),
                                             stage.task, stage.output, noAnswer};
         },
         0, ""},
    // Seven descriptors are enough: the three standard ones and labelcheck's
    // two pipes. One fewer is said as such, not taken for a missing file or
    // a read-only folder, and the private folder goes all the same.
    Call{"testlib_six_descriptors", testlib([](Stage&, kit::RunOptions& options) {
             options.limits = {{RLIMIT_NOFILE, 6, 6}};
         }),
         3, testlibError + "too few descriptors (ulimit -n 6)\n"},
    Call{"validator_six_descriptors", validator([](Stage&, kit::RunOptions& options) {
             options.limits = {{RLIMIT_NOFILE, 6, 6}};
         }),
         1, validatorError + "too few descriptors (ulimit -n 6)\n"},
    Call{"testlib_seven_descriptors", testlib([](Stage&, kit::RunOptions& options) {
             options.limits = {{RLIMIT_NOFILE, 7, 7}};
         }),
         0, "ok ok!\n"},
    Call{"validator_seven_descriptors", validator([](Stage&, kit::RunOptions& options) {
             options.limits = {{RLIMIT_NOFILE, 7, 7}};
         }),
         42, ""},
    // A relative TMPDIR: the private folder must still be removed after the
    // adapter has left the caller's folder for it.
    Call{"validator_relative_tmpdir", validator(relativeTmpdir), 42, ""},
    Call{"testlib_relative_tmpdir", testlib(relativeTmpdir), 0, "ok ok!\n"},
    Call{"testlib_labelcheck_unknown_line", testlib([](Stage& stage, kit::RunOptions&) {
             fakeLabelcheck(stage, "echo oops >&2; exit 1\n");
         }),
         3, testlibError + "labelcheck rejected with an unknown error line: oops\n"},
    // A rejection without its text: labelcheck could not write it.
    Call{"testlib_verdict_without_text", testlib([](Stage& stage, kit::RunOptions&) {
             fakeLabelcheck(stage, "echo 'Pascal system error 4' >&2; exit 1\n");
         }),
         3, testlibError + "labelcheck gave its verdict without its text (a full disk?)\n"},
    // The removal of the folder never changes the status: an rm that fails
    // (here after removing it all the same) leaves the verdict as it was.
    Call{"testlib_rm_fails", testlib(failingRm), 0, "ok ok!\n"},
    Call{"validator_rm_fails", validator(failingRm), 42, ""},
    // Under the caller's umask 0400 the script could read nothing it made.
    Call{"testlib_umask_0400",
         [](Stage& stage, kit::RunOptions&) {
             return std::vector<std::string>{"/bin/sh", "-c", "umask 0400; exec \"$0\" \"$@\"", stage.testlib(),
                                             stage.task, stage.output, noAnswer};
         },
         0, "ok ok!\n"},
    // A standard error whose reader is gone: the status is still the
    // verdict, or the judge error's, and the folder goes.
    Call{"testlib_stderr_broken_pipe",
         [](Stage& stage, kit::RunOptions& options) { return withBrokenStderr(testlib()(stage, options)); }, 0, ""},
    Call{"validator_stderr_broken_pipe",
         [](Stage& stage, kit::RunOptions& options) {
             kit::writeFile(stage.task, "3 x\n");
             return withBrokenStderr(validator()(stage, options));
         },
         1, ""},
    // A file limit of 0 stops nothing: the task and the output are linked,
    // labelcheck's lines come through pipes.
    Call{"testlib_file_limit_zero", testlib([](Stage&, kit::RunOptions& options) {
             options.limits = {{RLIMIT_FSIZE, 0, 0}};
         }),
         0, "ok ok!\n"},
    // Names are written as they are: a backslash is no escape, and a TMPDIR
    // that starts with a dash is a folder.
    Call{"testlib_backslash_in_a_name",
         [](Stage& stage, kit::RunOptions&) {
             return std::vector<std::string>{stage.testlib(), "missing\\cX", stage.output, noAnswer};
         },
         3, testlibError + "the task is not a regular file: missing\\cX\n"},
    Call{"testlib_tmpdir_named_like_an_option", testlib([](Stage& stage, kit::RunOptions& options) {
             fs::create_directory(stage.dir.file("-d"));
             options.env = {"TMPDIR=-d"};
             options.dir = stage.dir.path();
         }),
         0, "ok ok!\n"}),
    paramName<Call>);

// The testlib convention's result file: the checker's message there, or with
// -appes an XML result in windows-1251 that a judge reads its outcome from.
// Read back here as such a judge would, by an XML parser.
struct Result {
    const char* name;
    std::function<void(Stage&)> setUp;
    int status;
    const char* outcome;
    std::string message;  // with <task> and <output> for the stage's paths
};

void PrintTo(const Result& result, std::ostream* os) { *os << result.name; }

class AdapterResultFile : public testing::TestWithParam<Result> {};

// OUTCOME TAB MESSAGE, in UTF-8, of the XML result file at PATH.
std::string readAppes(const std::string& path)
{
    auto run = kit::runProgram({"/usr/bin/python3", "-c",
                                "import sys, xml.etree.ElementTree as x\n"
                                "r = x.parse(sys.argv[1]).getroot()\n"
                                "assert r.tag == 'result', r.tag\n"
                                "sys.stdout.buffer.write((r.get('outcome') + '\\t' + (r.text or '')).encode())\n",
                                path});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

TEST_P(AdapterResultFile, PlainAndAppes)
{
    const Result& result = GetParam();
    for (bool appes : {false, true}) {
        Stage stage;
        stage.writeTriangle();
        result.setUp(stage);
        std::string file = stage.dir.file("result.xml");
        std::vector<std::string> argv = {stage.testlib(), stage.task, stage.output, noAnswer, file};
        if (appes)
            argv.push_back("-appes");
        kit::RunOptions options;
        options.env = {"TMPDIR=" + stage.tmp};
        auto run = kit::runProgram(argv, options);
        expectEnded(run);
        std::string message = withPaths(result.message, stage);
        EXPECT_EQ(run.exitCode, result.status) << result.name;
        if (appes) {
            EXPECT_EQ(readAppes(file), std::string(result.outcome) + "\t" + message) << result.name;
            EXPECT_EQ(kit::readFile(file).rfind("<?xml version=\"1.0\" encoding=\"windows-1251\"?>", 0), 0u);
        } else {
            EXPECT_EQ(kit::readFile(file), message) << result.name;
        }
        EXPECT_EQ(stage.leftovers(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, AdapterResultFile, testing::Values(
    Result{"accepted", [](Stage&) {}, 0, "accepted", "ok!"},
    Result{"wrong_answer", [](Stage& stage) { kit::writeFile(stage.output, "NO\n"); }, 1, "wrong-answer",
           "verdict 1: " + wrongFirstLine},
    Result{"no_output_file", [](Stage& stage) { fs::remove(stage.output); }, 2, "presentation-error",
           "no output file: <output>"},
    Result{"judge_error", [](Stage& stage) { fs::remove(stage.task); }, 3, "fail",
           "labelcheck-testlib: the task is not a regular file: <task>"},
    // Markup in a name is text in the XML.
    Result{"markup_in_a_name",
           [](Stage& stage) {
               fs::remove(stage.output);
               stage.output = stage.dir.file("<b>&\"'.out");
           },
           2, "presentation-error", "no output file: <output>"}),
    paramName<Result>);

// testlib's own options of a checker name no file: a judge that passes them
// gets its result file where it said, and no file named after an option.
TEST(AdapterResultFile, TestsetAndGroupOptionsAreNoFiles)
{
    Stage stage;
    stage.writeTriangle();
    std::string file = stage.dir.file("result.txt");
    kit::RunOptions options;
    options.env = {"TMPDIR=" + stage.tmp};
    options.dir = stage.dir.path();
    auto run = kit::runProgram({stage.testlib(), stage.task, stage.output, noAnswer, "--testset", "tests", file,
                                "--group", "g1", "-appes"},
                               options);
    expectEnded(run);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readAppes(file), "accepted\tok!");
    for (const char* stray : {"--testset", "tests", "--group", "g1"})
        EXPECT_FALSE(fs::exists(stage.dir.file(stray))) << stray;
}

// A result file that cannot be written is the checker's failure, whatever
// the verdict.
TEST(AdapterResultFile, CannotBeWritten)
{
    Stage stage;
    stage.writeTriangle();
    kit::RunOptions options;
    options.env = {"TMPDIR=" + stage.tmp};
    auto run = kit::runProgram({stage.testlib(), stage.task, stage.output, noAnswer, stage.tmp, "-appes"}, options);
    expectEnded(run);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, testlibError + "cannot write the result file: " + stage.tmp + "\n");
    EXPECT_EQ(stage.leftovers(), std::vector<std::string>{});
}

// Found on PATH, the adapters judge as they do with labelcheck beside them.
TEST(AdapterLabelcheckOnPath, Judges)
{
    Stage stage;
    stage.writeTriangle();
    kit::RunOptions options;
    options.env = {"TMPDIR=" + stage.tmp};
    options.input = "YES\n1 2 3\n";
    labelcheckOnPath(stage, options);
    auto run = kit::runProgram({"/bin/sh", "-c", "./labelcheck-validator \"$0\" x \"$1\"", stage.task, stage.feedback},
                               options);
    EXPECT_EQ(run.exitCode, 42) << run.err;
    run = kit::runProgram({"/bin/sh", "-c", "./labelcheck-testlib \"$0\" \"$1\" x", stage.task, stage.output}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "ok ok!\n");
}

// A judge that opens the team output and then gives up its rights (root
// running checkers as nobody): a file nobody may read is judged from the
// descriptor the validator was given, and a testlib checker, given a path,
// says it cannot read it rather than take it for an empty answer.
TEST(AdapterAsAnotherUser, TeamOutputOnlyTheJudgeMayRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can run the adapters as another user";
    Stage stage;
    stage.writeTriangle();
    // Everything but the team output open to the other user; labelcheck a
    // copy, since the build tree may lie in a folder only root may enter.
    fs::remove(stage.bin + "/labelcheck");
    fs::copy_file(LABELCHECK, stage.bin + "/labelcheck");
    for (const std::string& path : {stage.dir.path(), stage.bin, stage.tmp, stage.feedback})
        fs::permissions(path, fs::perms::all);
    fs::permissions(stage.output, fs::perms::owner_read | fs::perms::owner_write);
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

    kit::RunOptions options;
    options.env = {"TMPDIR=" + stage.tmp};
    // The shell opens the team output as root, then setpriv gives up root.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", stage.output};
    argv.insert(argv.end(), asNobody.begin(), asNobody.end());
    argv.insert(argv.end(), {stage.validator(), stage.task, noAnswer, stage.feedback});
    auto run = kit::runProgram(argv, options);
    expectEnded(run);
    EXPECT_EQ(run.exitCode, 42) << run.err;
    EXPECT_EQ(kit::readFile(stage.feedback + "/judgemessage.txt"), "ok!\n");

    argv = {"/usr/bin/env"};
    argv.insert(argv.end(), asNobody.begin(), asNobody.end());
    argv.insert(argv.end(), {stage.testlib(), stage.task, stage.output, noAnswer});
    run = kit::runProgram(argv, options);
    expectEnded(run);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, withPaths(testlibError + "cannot read the output: <output>\n", stage));
    EXPECT_EQ(stage.leftovers(), std::vector<std::string>{});
}

// An adapter stopped while labelcheck runs: the fake labelcheck says when it
// has started and waits for word to go on, so the signal comes midway.
struct Stop {
    const char* name;
    bool testlib;
    const char* signal;
    int status;
    std::string err;
    bool leftFolder;  // what SIGKILL leaves: the private folder, as it was
};

void PrintTo(const Stop& stop, std::ostream* os) { *os << stop.name; }

class AdapterStopped : public testing::TestWithParam<Stop> {};

TEST_P(AdapterStopped, Midway)
{
    const Stop& stop = GetParam();
    Stage stage;
    stage.writeTriangle();
    std::string ready = stage.dir.file("ready"), go = stage.dir.file("go");
    ASSERT_EQ(mkfifo(go.c_str(), 0644), 0);
    fakeLabelcheck(stage, ": >'" + ready + "'\nread word <'" + go + "'\nexec '" + LABELCHECK + "'\n");
    std::string call = stop.testlib ? "'" + stage.testlib() + "' '" + stage.task + "' '" + stage.output + "' x"
                                    : "'" + stage.validator() + "' '" + stage.task + "' x '" + stage.feedback +
                                          "' <'" + stage.output + "'";
    // The shell's own report of a killed job goes nowhere; the adapter keeps
    // the standard error it started with.
    std::string script = call + " & adapter=$!\n"
                         "exec 2>/dev/null\n"
                         "until [ -e '" + ready + "' ]; do sleep 0.01; done\n"
                         "kill -" + stop.signal + " $adapter\n"
                         "echo go >'" + go + "'\n"
                         "wait $adapter\n"
                         "echo $?\n";
    kit::RunOptions options;
    options.env = {"TMPDIR=" + stage.tmp};
    options.timeoutSeconds = HangSeconds;
    auto run = kit::runProgram({"/bin/sh", "-c", script}, options);
    expectEnded(run);
    EXPECT_EQ(run.out, std::to_string(stop.status) + "\n");
    EXPECT_EQ(run.err, stop.err);
    auto left = stage.leftovers();
    if (!stop.leftFolder) {
        EXPECT_EQ(left, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(stop.testlib ? "labelcheck-testlib." : "labelcheck-validator.", 0), 0u) << left[0];
    EXPECT_TRUE(fs::is_regular_file(stage.tmp + "/" + left[0] + "/input.txt"));
    EXPECT_TRUE(fs::exists(stage.tmp + "/" + left[0] + "/output.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, AdapterStopped, testing::Values(
    Stop{"validator_term", false, "TERM", 1, validatorError + "stopped by a signal\n", false},
    Stop{"validator_hup", false, "HUP", 1, validatorError + "stopped by a signal\n", false},
    Stop{"testlib_term", true, "TERM", 3, testlibError + "stopped by a signal\n", false},
    Stop{"testlib_hup", true, "HUP", 3, testlibError + "stopped by a signal\n", false},
    // Any signal that would end the script, not only the usual three.
    Stop{"validator_usr1", false, "USR1", 1, validatorError + "stopped by a signal\n", false},
    Stop{"testlib_alrm", true, "ALRM", 3, testlibError + "stopped by a signal\n", false},
    // No trap runs on SIGKILL: the folder stays, with the task and the
    // output (a copy or a link) in it.
    Stop{"validator_kill", false, "KILL", 137, "", true},
    Stop{"testlib_kill", true, "KILL", 137, "", true}),
    paramName<Stop>);

}  // namespace
