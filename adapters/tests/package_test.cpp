// The problem package that tools/problem-package.sh makes, checked by the
// rules of the problem package format that a command can check, then judged
// the way a judge host does: each example submission runs on the tests in
// order, its output goes to the output validator called as the format says
// (`run input answer feedback_dir < team_output`), and the first test that
// does not pass gives the submission's verdict, which must be the one its
// folder names.
//
// The package is made once, into a folder of this process, and unpacked
// into a folder named by its short name, as a judge unpacks it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const std::string shortName = "coprimelabels";

// Options of a run: bytes on standard input (from a regular file, as a judge
// gives a test), a working folder, a time-out.
kit::RunOptions given(const std::string& input, int timeoutSeconds = 60, const std::string& dir = "")
{
    kit::RunOptions options;
    options.input = input;
    options.inputFromFile = true;
    options.timeoutSeconds = timeoutSeconds;
    options.dir = dir;
    return options;
}

class Package : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new kit::TempDir;
        zip = home->file(shortName + ".zip");
        root = home->file(shortName);
        made = kit::runProgram({"/bin/bash", std::string(SOURCE_DIR) + "/tools/problem-package.sh", zip},
                               given("", 600));
        if (made.exitCode == 0)
            unpacked = kit::runProgram({"/usr/bin/unzip", "-q", zip, "-d", root});
    }
    static void TearDownTestSuite() { delete home; }

    void SetUp() override
    {
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }

    // The files of the package, relative to its root, sorted.
    static std::vector<std::string> files()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                names.push_back(fs::relative(entry.path(), root));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The tests in the order a judge runs them: the sample, then the secret
    // ones, each folder by name. Each is the path without ".in".
    static std::vector<std::string> tests()
    {
        std::vector<std::string> found;
        for (const char* group : {"data/sample", "data/secret"}) {
            std::vector<std::string> here;
            for (const auto& entry : fs::directory_iterator(root + "/" + group))
                if (entry.path().extension() == ".in")
                    here.push_back(entry.path().parent_path() / entry.path().stem());
            std::sort(here.begin(), here.end());
            found.insert(found.end(), here.begin(), here.end());
        }
        return found;
    }

    // Compiles one C++ source of the package as a judge would.
    static std::string compile(const std::string& source)
    {
        std::string program = home->file(fs::path(source).stem().string());
        auto run = kit::runProgram({"/usr/bin/g++", "-std=c++20", "-O2", "-o", program, root + "/" + source},
                                   given("", 300));
        EXPECT_EQ(run.exitCode, 0) << source << ": " << run.err;
        return program;
    }

    // The output validator, built on first use by its build script.
    static std::string validator()
    {
        static bool built = false;
        std::string folder = root + "/output_validators/labelcheck";
        if (!built) {
            auto run = kit::runProgram({folder + "/build"}, given("", 300, folder));
            EXPECT_EQ(run.exitCode, 0) << run.err;
            built = true;
        }
        return folder + "/run";
    }

    // The validator's status for one team output of one test.
    static int validate(const std::string& test, const std::string& teamOutput)
    {
        kit::TempDir feedback;
        auto run = kit::runProgram({validator(), test + ".in", test + ".ans", feedback.path()}, given(teamOutput));
        EXPECT_TRUE(run.exitCode == 42 || run.exitCode == 43)
            << test << ": judge error " << run.exitCode << ": " << run.err;
        return run.exitCode;
    }

    static kit::TempDir* home;
    static std::string zip, root;
    static kit::RunResult made, unpacked;
};

kit::TempDir* Package::home;
std::string Package::zip, Package::root;
kit::RunResult Package::made, Package::unpacked;

TEST_F(Package, NamesFollowTheFormat)
{
    EXPECT_TRUE(std::regex_match(shortName, std::regex("[a-z0-9]+")));
    std::regex part("[A-Za-z0-9_][A-Za-z0-9_.-]*");
    for (const auto& name : files())
        for (const auto& piece : fs::path(name))
            EXPECT_TRUE(std::regex_match(piece.string(), part)) << name;
}

TEST_F(Package, TextFilesEndInALineFeed)
{
    for (const auto& name : files()) {
        std::string bytes = kit::readFile(root + "/" + name);
        EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n') << name;
        EXPECT_EQ(bytes.find('\r'), std::string::npos) << name;
    }
}

// Legacy problem.yaml: only the keys the format knows, custom validation, a
// known licence with an owner, and no time limit (the judge derives it).
TEST_F(Package, ProblemYaml)
{
    std::map<std::string, std::string> keys;
    std::istringstream yaml(kit::readFile(root + "/problem.yaml"));
    for (std::string line; std::getline(yaml, line);) {
        auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        keys[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const std::set<std::string> known = {"name", "uuid", "author", "source", "source_url", "license",
                                         "rights_owner", "limits", "validation", "validator_flags",
                                         "keywords", "grading"};
    for (const auto& [key, value] : keys)
        EXPECT_TRUE(known.count(key)) << "unknown key " << key;
    EXPECT_TRUE(std::regex_match(keys["uuid"], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << "uuid: " << keys["uuid"];
    EXPECT_EQ(keys.count("limits"), 0u);
    EXPECT_EQ(keys["validation"], "custom");
    const std::set<std::string> licences = {"unknown", "public domain", "cc0", "cc by", "cc by-sa",
                                            "educational", "permission"};
    EXPECT_TRUE(licences.count(keys["license"])) << keys["license"];
    if (keys["license"] != "public domain") {
        EXPECT_TRUE(keys.count("source") || keys.count("author") || keys.count("rights_owner"));
    }
    std::string statement = kit::readFile(root + "/problem_statement/problem.en.tex");
    EXPECT_NE(statement.find("\\problemname{" + keys["name"] + "}"), std::string::npos);
}

TEST_F(Package, EveryTestHasAnAnswerAndTheSampleIsThere)
{
    auto all = tests();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const std::string& t) { return t.find("/data/sample/") != std::string::npos; }));
    for (const auto& test : all)
        EXPECT_TRUE(fs::is_regular_file(test + ".ans")) << test;
}

// The output validator is built on the judge host: build keeps its execute
// bits in the zip, and makes run and labelcheck beside it.
TEST_F(Package, BuildMakesTheValidator)
{
    std::string folder = root + "/output_validators/labelcheck";
    struct stat st {};
    ASSERT_EQ(stat((folder + "/build").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    validator();
    for (const char* built : {"run", "labelcheck"}) {
        ASSERT_EQ(stat((folder + "/" + built).c_str(), &st), 0) << built;
        EXPECT_EQ(st.st_mode & 0111, 0111u) << built;
    }
}

// Only what the legacy format knows stands at the package's root, under
// the names it uses now (input_validators, not input_format_validators).
TEST_F(Package, RootHoldsOnlyWhatTheFormatKnows)
{
    const std::set<std::string> known = {"problem.yaml", "problem_statement", "data", "submissions",
                                         "input_validators", "output_validators", "attachments", "include"};
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_TRUE(known.count(entry.path().filename())) << entry.path().filename();
}

TEST_F(Package, InputValidatorAcceptsEveryTask)
{
    std::string check = compile("input_validators/taskformat.cpp");
    for (const auto& test : tests()) {
        auto run = kit::runProgram({check}, given(kit::readFile(test + ".in")));
        EXPECT_EQ(run.exitCode, 42) << test << ": " << run.err;
    }
}

std::string randomBytes()
{
    std::mt19937 rng(28);
    std::string bytes;
    for (int i = 0; i < 200; ++i)
        bytes += static_cast<char>(rng() & 0xFF);
    return bytes;
}

TEST_F(Package, InputValidatorRejectsMalformedTasks)
{
    std::string check = compile("input_validators/taskformat.cpp");
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"empty", ""},
        {"random bytes", randomBytes()},
        {"two spaces", "3  3\n1 2\n2 3\n3 1\n"},
        {"space at a line's end", "3 3 \n1 2\n2 3\n3 1\n"},
        {"space at a line's start", "3 3\n 1 2\n2 3\n3 1\n"},
        {"tab", "3 3\n1\t2\n2 3\n3 1\n"},
        {"empty line at the end", "3 3\n1 2\n2 3\n3 1\n\n"},
        {"empty line between edges", "3 3\n1 2\n\n2 3\n3 1\n"},
        {"carriage returns", "3 3\r\n1 2\r\n2 3\r\n3 1\r\n"},
        {"no final line feed", "3 3\n1 2\n2 3\n3 1"},
        {"leading zero", "3 3\n01 2\n2 3\n3 1\n"},
        {"sign", "3 3\n+1 2\n2 3\n3 1\n"},
        {"trailing junk", "3 3\n1 2\n2 3\n3 1\nx\n"},
        {"junk after a number", "3 3\n1 2x\n2 3\n3 1\n"},
        {"an edge too few", "3 3\n1 2\n2 3\n"},
        {"an edge too many", "3 3\n1 2\n2 3\n3 1\n1 1\n"},
        {"a third number", "3 3\n1 2 3\n2 3\n3 1\n"},
        {"n = 0", "0 0\n"},
        {"n = 51", "51 0\n"},
        {"m = 1501", "2 1501\n"},
        {"vertex 0", "3 3\n0 2\n2 3\n3 1\n"},
        {"vertex n + 1", "3 3\n1 4\n2 3\n3 1\n"},
        {"huge number", "99999999999999999999 1\n1 1\n"},
        {"not connected", "4 2\n1 2\n3 4\n"},
    };
    for (const auto& [name, task] : malformed) {
        auto run = kit::runProgram({check}, given(task));
        EXPECT_EQ(run.exitCode, 43) << name;
        EXPECT_NE(run.err, "") << name;
    }
}

// Each answer file is a right answer: the validator accepts it as a team's
// output.
TEST_F(Package, OutputValidatorAcceptsEveryAnswer)
{
    for (const auto& test : tests())
        EXPECT_EQ(validate(test, kit::readFile(test + ".ans")), 42) << test;
}

enum class Verdict { Accepted, WrongAnswer, RunTimeError, TimeLimitExceeded };

std::ostream& operator<<(std::ostream& os, Verdict v)
{
    const char* names[] = {"accepted", "wrong answer", "run-time error", "time limit exceeded"};
    return os << names[static_cast<int>(v)];
}

// Each submission gets the verdict its folder names, with the time limit the
// judge derives: five times the slowest accepted submission's longest run,
// rounded up to a second. A time-limit submission must still run at twice
// that limit.
TEST_F(Package, SubmissionsGetTheirVerdicts)
{
    const std::map<std::string, Verdict> folders = {{"accepted", Verdict::Accepted},
                                                    {"wrong_answer", Verdict::WrongAnswer},
                                                    {"run_time_error", Verdict::RunTimeError},
                                                    {"time_limit_exceeded", Verdict::TimeLimitExceeded}};
    std::vector<std::pair<std::string, Verdict>> submissions;
    for (const auto& [folder, verdict] : folders)
        for (const auto& entry : fs::directory_iterator(root + "/submissions/" + folder))
            submissions.emplace_back(fs::relative(entry.path(), root), verdict);
    ASSERT_TRUE(std::any_of(submissions.begin(), submissions.end(),
                            [](const auto& s) { return s.second == Verdict::Accepted; }));

    double slowest = 0;
    for (const auto& [source, verdict] : submissions) {
        if (verdict != Verdict::Accepted)
            continue;
        std::string program = compile(source);
        for (const auto& test : tests()) {
            auto start = std::chrono::steady_clock::now();
            auto run = kit::runProgram({program}, given(kit::readFile(test + ".in")));
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ASSERT_EQ(run.exitCode, 0) << source << " on " << test;
        }
    }
    int limit = std::max(1, static_cast<int>(std::ceil(5 * slowest)));

    for (const auto& [source, expected] : submissions) {
        std::string program = compile(source);
        Verdict got = Verdict::Accepted;
        for (const auto& test : tests()) {
            auto run = kit::runProgram({program},
                                       given(kit::readFile(test + ".in"), 2 * limit));
            if (run.timedOut)
                got = Verdict::TimeLimitExceeded;
            else if (!run.exited || run.exitCode != 0)
                got = Verdict::RunTimeError;
            else if (validate(test, run.out) != 42)
                got = Verdict::WrongAnswer;
            if (got != Verdict::Accepted)
                break;
        }
        EXPECT_EQ(got, expected) << source << ", time limit " << limit << " s";
    }
}

}  // namespace
