// End-to-end tests of judgekit-report: each case writes a small results
// folder as judgekit-batch leaves it, runs the program on it and reads the
// page it wrote (the browser test, BatchPage, checks what a person sees).

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

const std::string Header = "solution,task,verdict,detail,exit,limit,labelcheck,cpu_seconds,wall_seconds,peak_kib,box,"
                           "host,solution_sha256,task_sha256\n";

// A row of results.csv: the fields the page reads, the rest as the batch
// writes them.
std::string row(const std::string& solution, const std::string& task, const std::string& verdict,
                const std::string& detail = "", const std::string& cpu = "0.010", const std::string& limit = "none")
{
    return solution + "," + task + "," + verdict + "," + detail + ",0," + limit + ",0," + cpu + ",0.020,512,0,vm,aa,bb\n";
}

// A results folder: results.csv, and the batch's list of runs when given.
struct Results {
    kit::TempDir dir;
    std::string folder = dir.file("results");
    Results(const std::string& rows, const std::string& runs = "")
    {
        mkdir(folder.c_str(), 0755);
        kit::writeFile(folder + "/results.csv", Header + rows);
        if (!runs.empty())
            kit::writeFile(folder + "/runs", runs);
        kit::writeFile(folder + "/limits", "cpu-time=1\nwall-time=20\nmemory=268435456\noutput-size=1048576\n"
                                           "processes=64\nbox=yes\n");
    }
    kit::RunResult make(std::vector<std::string> options = {}) const
    {
        options.insert(options.begin(), REPORT);
        options.push_back(folder);
        return kit::runProgram(options);
    }
    std::string page() const { return kit::readFile(folder + "/results.html"); }
};

// The text between the first FROM after AFTER and the next TO.
std::string between(const std::string& page, const std::string& after, const std::string& from, const std::string& to)
{
    std::size_t at = page.find(after);
    at = at == std::string::npos ? at : page.find(from, at);
    if (at == std::string::npos)
        return "";
    at += from.size();
    return page.substr(at, page.find(to, at) - at);
}

TEST(ReportPage, WritesTheMatrixStandingsAndStatusOfACompleteBatch)
{
    Results results(row("a", "t1", "accepted") + row("a", "t2", "wrong answer", "no output.txt") +
                    row("b", "t1", "time limit exceeded", "CPU", "1.002", "cpu-time") + row("b", "t2", "accepted"));
    kit::RunResult run = results.make();
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    std::string page = results.page();
    EXPECT_NE(page.find("<p id=\"status\">4 of 4 runs, complete</p>"), std::string::npos);
    EXPECT_EQ(page.find("http-equiv=\"refresh\""), std::string::npos) << "a complete page reloads itself";
    EXPECT_NE(page.find("<td class=\"tl\" title=\"time limit exceeded: CPU\">"), std::string::npos);
    EXPECT_NE(page.find("CPU limit"), std::string::npos) << "the cell names the limit that ended the run";
    // Kept files are linked only when there are some.
    EXPECT_EQ(page.find("href=\"kept/"), std::string::npos);
}

// The places of the standings: tasks accepted first, then the total CPU
// time of those runs; equal on both, equal places; no accepted run, last.
TEST(ReportPage, OrdersTheStandingsByTasksAcceptedThenTime)
{
    Results results(row("slow", "t1", "accepted", "", "0.900") + row("slow", "t2", "accepted", "", "0.100") +
                    row("fast", "t1", "accepted", "", "0.200") + row("fast", "t2", "accepted", "", "0.300") +
                    row("tie", "t1", "accepted", "", "0.300") + row("tie", "t2", "accepted", "", "0.200") +
                    row("half", "t1", "accepted", "", "0.001") + row("half", "t2", "wrong answer", "x") +
                    row("none", "t1", "run-time error", "SIGSEGV") + row("none", "t2", "judge error", "why"));
    ASSERT_EQ(results.make().exitCode, 0);
    std::string standings = between(results.page(), "id=\"standings\"", "<tbody>", "</tbody>");
    std::vector<std::string> got;
    for (std::size_t at = 0; (at = standings.find("<tr><td class=\"num\">", at)) != std::string::npos;) {
        at += 20;
        std::string place = standings.substr(at, standings.find('<', at) - at);
        std::size_t name = standings.find("<td>", at) + 4;
        got.push_back(place + " " + standings.substr(name, standings.find('<', name) - name));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1 fast", "1 tie", "3 slow", "4 half", "5 none"}));
    EXPECT_NE(standings.find("<td class=\"num\">0.500 s</td><td class=\"num\">0.300 s</td>"), std::string::npos)
        << "fast's total and worst CPU time";
}

// The batch's list of runs holds runs with no row yet: their cells, the
// count and the status say so; while running the page reloads itself.
TEST(ReportPage, ShowsRunsNotJudgedYet)
{
    Results results(row("a", "t1", "accepted"), "a\tt1\na\tt2\nb\tt1\nb\tt2\n");
    struct Case {
        std::vector<std::string> options;
        const char* status;
        bool reloads;
    } cases[] = {
        {{"--running"}, "1 of 4 runs, running", true},
        {{}, "1 of 4 runs, stopped: run the batch again to judge the rest", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(results.make(c.options).exitCode, 0);
        std::string page = results.page();
        EXPECT_NE(page.find(std::string("<p id=\"status\">") + c.status + "</p>"), std::string::npos) << c.status;
        EXPECT_EQ(page.find("<meta http-equiv=\"refresh\" content=\"3\">") != std::string::npos, c.reloads) << c.status;
        std::string matrix = between(page, "id=\"matrix\"", "<tbody>", "</tbody>");
        std::size_t pending = 0;
        for (std::size_t at = 0; (at = matrix.find("class=\"pending\"", at)) != std::string::npos; at++)
            pending++;
        EXPECT_EQ(pending, 3u) << c.status;
        EXPECT_NE(page.find("<td class=\"num\">1 of 2 (1 not judged yet)</td>"), std::string::npos);
    }
}

// Names are the solutions' and tasks' file names: any byte but a tab and a
// line break. As text they are escaped; in a link each is one segment,
// percent-encoded, so that none can close a tag, start a script, leave its
// folder or become a query or fragment.
TEST(ReportPage, EscapesNamesAndEncodesTheirLinks)
{
    const std::string name = "x<script>alert(1)&\"' ..%?#";
    Results results("\"x<script>alert(1)&\"\"' ..%?#\",t 1,wrong answer,\"(Pascal system error 2): <b>bad</b>\",0,none,"
                    "1,0.01,0.02,512,0,vm,aa,bb\n");
    for (const std::string& folder : {std::string("/kept"), "/kept/" + name, "/kept/" + name + "/t 1"})
        ASSERT_EQ(mkdir((results.folder + folder).c_str(), 0755), 0) << folder;
    kit::writeFile(results.folder + "/kept/" + name + "/t 1/stdout", "out");
    ASSERT_EQ(symlink("/etc/passwd", (results.folder + "/kept/" + name + "/t 1/stderr").c_str()), 0);
    kit::RunResult run = results.make();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string page = results.page();
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("<th scope=\"row\">x&lt;script&gt;alert(1)&amp;&quot;&#39; ..%?#</th>"), std::string::npos);
    EXPECT_NE(page.find("href=\"kept/x%3Cscript%3Ealert%281%29%26%22%27%20..%25%3F%23/t%201/stdout\""),
              std::string::npos);
    EXPECT_EQ(page.find("/stderr\""), std::string::npos) << "a link to a kept file that is a symbolic link";
}

// A wrong answer of labelcheck's: its code in the cell's word, and its
// text read in English beside the original; the counts of edges from the
// task's first line, where the batch's folders say the tasks are.
TEST(ReportPage, ReadsLabelcheckTextsInEnglish)
{
    struct Case {
        const char* detail;
        const char* english;
    } cases[] = {
        {"(Pascal system error 1): неверная первая строка выходного файла!", "the first line of output.txt is wrong"},
        {"(Pascal system error 2): Неверный символ в выходном файле!", "a character output.txt may not hold"},
        {"(Pascal system error 3): номер рейса вне допустимого диапазона!", "a label out of range (1 to 3)"},
        {"(Pascal system error 4): Неверное число рейсов            2 в выходном файле!", "2 labels for 3 edges"},
        {"(Pascal system error 5): Повторяющиеся номера рейсов!", "repeated labels"},
        {"(Pascal system error 6): нарушение взаимной простоты у вершины         1234", "coprimality broken at vertex 1234"},
    };
    for (const Case& c : cases) {
        Results results("s,triangle,wrong answer," + std::string(c.detail) + ",0,none,1,0.01,0.02,512,0,vm,aa,bb\n");
        mkdir(results.dir.file("tasks").c_str(), 0755);
        kit::writeFile(results.dir.file("tasks/triangle"), "3 3\n1 2\n2 3\n3 1\n");
        kit::writeFile(results.folder + "/folders", results.dir.file("solutions") + std::string(1, '\0') +
                                                        results.dir.file("tasks") + std::string(1, '\0'));
        ASSERT_EQ(results.make().exitCode, 0);
        std::string page = results.page(), code = std::string(c.detail).substr(21, 1);
        EXPECT_NE(page.find("<td>" + std::string(c.english) + "<br><span class=\"original\">" + c.detail + "</span>"),
                  std::string::npos)
            << c.english;
        EXPECT_NE(page.find("<span class=\"word\">WA " + code + "</span>"), std::string::npos) << c.english;
    }
}

// Nothing of the page leaves the file: no script, no source of anything,
// and a policy that forbids any request should a name ever slip through.
TEST(ReportPage, FetchesNothing)
{
    Results results(row("a", "t", "accepted") + row("b", "t", "output limit exceeded", "", "0.5", "file-size"));
    ASSERT_EQ(results.make().exitCode, 0);
    std::string page = results.page();
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                        "'unsafe-inline'\">"),
              std::string::npos);
    for (const char* fetch : {"<script", "src=", "url(", "@import", "<link", "//"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
}

// What it cannot read or write stops it with one line, status 2, and leaves
// the page that was there and no temporary file.
TEST(ReportPage, RefusesWhatItCannotReadOrWrite)
{
    struct Case {
        const char* name;
        std::string csv;  // results.csv's bytes; empty: see the case
        const char* line;
    } cases[] = {
        {"a column missing", "solution,task,verdict\na,t,accepted\n", "has no column detail"},
        {"cut short", Header + "a,t,accepted,,0,none,0,0.01,0.02,512,0,vm,aa,bb", "the last line has no line feed"},
        {"an open quote", Header + "a,t,\"accepted\n", "line 2 ends inside a quoted field"},
        {"a field too many", Header + "a,t,accepted,,0,none,0,0.01,0.02,512,0,vm,aa,bb,cc\n",
         "line 2 has 15 fields, not 14"},
        {"empty", "", "is empty: it has no line of column names"},
    };
    for (const Case& c : cases) {
        Results results("");
        kit::writeFile(results.folder + "/results.csv", c.csv);
        kit::writeFile(results.folder + "/results.html", "the old page");
        kit::RunResult run = results.make();
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": one line";
        EXPECT_EQ(results.page(), "the old page") << c.name;
    }
    // results.csv a FIFO: refused at once, not waited on.
    Results fifo("");
    unlink((fifo.folder + "/results.csv").c_str());
    ASSERT_EQ(mkfifo((fifo.folder + "/results.csv").c_str(), 0644), 0);
    kit::RunResult run = fifo.make();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("results.csv: not a regular file"), std::string::npos) << run.err;
    // A page that cannot be put in place: a folder where it goes.
    Results blocked(row("a", "t", "accepted"));
    ASSERT_EQ(mkdir((blocked.folder + "/results.html").c_str(), 0755), 0);
    run = blocked.make();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "judgekit-report: cannot write " + blocked.folder + "/results.html: Is a directory\n");
    EXPECT_EQ(kit::runProgram({"/usr/bin/find", blocked.folder, "-name", ".results.html.*"}).out, "")
        << "a temporary page left behind";
    // No folder at all.
    run = kit::runProgram({REPORT, blocked.dir.file("nowhere")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "judgekit-report: no results folder: " + blocked.dir.file("nowhere") + "\n");
}

}  // namespace
