// End-to-end tests of the sweep that ends what the program leaves running
// (endLeftovers in run_posix.cpp), in the settings where it can go wrong and
// that execlet_test does not make: a hard descriptor limit with no room at
// all, children lists longer than one read, pid namespaces whose pids are
// chosen, a /proc of another pid namespace, leftovers that act when another
// one dies, one whose child passes to execlet late. The programs are
// sweep_child's: each leftover keeps standard output open and would write
// "late" to it three seconds after the program ended. A run passes when the
// report comes last and the pipe closes: then no leftover is left to write.
// The limit on a run only ends one that never closes its output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

const std::string Execlet = EXECLET;
const std::string SweepChild = SWEEP_CHILD;
const std::string Segfault = "Run-time error: Segmentation fault\n";
constexpr int SetupImpossible = 77;  // the harness could not make the setting
constexpr double RunLimit = 15;      // seconds; the leftovers write after 3

struct ReadToEnd {
    std::string out;
    bool endOfOutput = false;  // the pipe was closed by every writer in time
    bool exited = false;
    int exitCode = -1;
};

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

// Runs argv with standard output in a pipe, reads that to its end, then
// waits for the process: all within `limit` seconds, after which it is
// killed. setUp runs in the child before execv (system calls only).
ReadToEnd runToEndOfOutput(std::vector<std::string> argv, const std::function<bool()>& setUp = [] { return true; })
{
    ReadToEnd result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t started = fork();
    if (started == 0) {
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                std::signal(s, SIG_DFL);
        // Nothing but the three standard descriptors: a run under `ulimit -n
        // 3` must have none more.
        if (dup2(out[1], 1) == 1 && close_range(3, ~0U, 0) == 0 && setUp())
            execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    while (elapsed() < RunLimit) {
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
    if (!eventually([&] { return waitpid(started, &status, WNOHANG) == started; }, std::max(RunLimit - elapsed(), 1.0))) {
        kill(started, SIGKILL);
        waitpid(started, &status, 0);
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

// A file of /proc, read whole; empty when the process has gone.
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

// Ends every process whose arguments hold the marker (the leftovers are
// forked from the program, so theirs do); says how many there were. A
// zombie has no arguments left and counts as gone.
size_t endMarked(const std::string& marker)
{
    size_t found = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readProcFile("/proc/" + name + "/cmdline");
        std::vector<std::string> args;
        std::istringstream split(cmdline);
        for (std::string arg; std::getline(split, arg, '\0');)
            args.push_back(arg);
        if (std::find(args.begin(), args.end(), marker) != args.end()) {
            kill(std::stoi(name), SIGKILL);
            ++found;
        }
    }
    return found;
}

// What every run here must come to: the program's SIGSEGV reported, and
// nothing after it; the output closed, so no leftover holds it; none left.
// A leftover may write before the report (on a machine so busy that the
// sweep takes three seconds); that is no fault, and does not fail a run.
void expectEndedBeforeTheReport(const ReadToEnd& run, size_t left, const std::string& what)
{
    EXPECT_TRUE(run.endOfOutput) << what << ": standard output still open after " << RunLimit << " s";
    size_t reportAt = run.out.rfind(Segfault);
    bool reportLast = reportAt != std::string::npos && reportAt + Segfault.size() == run.out.size();
    std::string before = reportLast ? run.out.substr(0, reportAt) : "";
    bool onlyLate = before.size() % 5 == 0;
    for (size_t at = 0; onlyLate && at < before.size(); at += 5)
        onlyLate = before.compare(at, 5, "late\n") == 0;
    // A thousand leftovers write a thousand lines: the count tells enough.
    size_t late = 0;
    for (size_t at = run.out.find("late\n"); at != std::string::npos; at = run.out.find("late\n", at + 1))
        ++late;
    EXPECT_TRUE(reportLast && onlyLate) << what << ": output [" << kit::visible(run.out.substr(0, 60)) << "], "
                                        << late << " lines \"late\" in all";
    EXPECT_TRUE(run.exited) << what;
    EXPECT_EQ(run.exitCode, 1) << what;
    EXPECT_EQ(left, 0u) << what << ": processes of the program outlived execlet";
}

// The pids MARKER.pids holds: the program's, its first leftover's and that
// one's first child's; empty when the file is missing.
std::vector<long> pidsNoted(const std::string& marker)
{
    std::istringstream text(kit::readFile(marker + ".pids"));
    std::vector<long> pids;
    for (long pid; text >> pid;)
        pids.push_back(pid);
    return pids;
}

std::vector<std::string> leaving(const std::string& kind, const std::string& marker, long count)
{
    std::vector<std::string> args = {Execlet, "x", SweepChild, "leave", kind, marker};
    if (count != 0)
        args.push_back(std::to_string(count));
    return args;
}

// A run of execlet under the harness's reaper, and what that reported.
struct Harnessed {
    ReadToEnd run;
    std::map<std::string, std::string> report;
    size_t left = 0;
};

Harnessed runHarnessed(const std::string& where, long lastPid, const std::vector<std::string>& execlet,
                       const std::string& reportPath, const std::string& marker)
{
    std::vector<std::string> args = {SweepChild, "run", reportPath, where, std::to_string(lastPid), "--"};
    args.insert(args.end(), execlet.begin(), execlet.end());
    Harnessed result;
    result.run = runToEndOfOutput(args);
    result.left = endMarked(marker);
    std::istringstream lines(kit::readFile(reportPath));
    for (std::string line; std::getline(lines, line);) {
        size_t blank = line.find(' ');
        result.report[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Descriptors.

// `ulimit -n 3`, soft and hard, with the standard three open: execlet
// cannot raise the limit, and has a descriptor to open /proc with only when
// it gives up standard input. Kept, every open failed, the sweep found
// nothing, and the leftover wrote after the report. The second row opens a
// children file again and again at descriptor 0.
TEST(ExecletSweep, StandardInputKeptUnderAHardLimitOfThreeDescriptors)
{
    if (!EXECLET_STATIC)
        GTEST_SKIP() << "execlet is linked dynamically in this build: its loader needs descriptors of its own";
    struct Case {
        const char* kind;
        long count;
        const char* what;
    };
    const Case cases[] = {
        {"one", 0, "a plain leftover"},
        {"many", 1000, "a leftover of 1000 children"},
    };
    kit::TempDir dir;
    for (const Case& c : cases) {
        const std::string what = c.what;
        std::string marker = dir.file(std::string("marker-") + c.kind);
        ReadToEnd run = runToEndOfOutput(leaving(c.kind, marker, c.count), [] {
            rlimit three = {3, 3};
            return setrlimit(RLIMIT_NOFILE, &three) == 0;
        });
        expectEndedBeforeTheReport(run, endMarked(marker), what);
    }
}

// ---------------------------------------------------------------------------
// Children files.

// A children file of a thousand pids takes more than one read: read only
// once, the list lost its tail, and hundreds of leftovers lived on. So it
// did with a buffer larger than a page, the most the kernel gives in one
// read, which then passed for the end of the list. The first row is a
// leftover's own list, the second execlet's, which the reap reads too.
TEST(ExecletSweep, ChildrenFileReadOnlyOnce)
{
    struct Case {
        const char* kind;
        const char* what;
    };
    const Case cases[] = {
        {"many", "a leftover of 1000 children"},
        {"orphans", "1000 orphans of execlet's own"},
    };
    kit::TempDir dir;
    for (const Case& c : cases) {
        std::string marker = dir.file(std::string("marker-") + c.kind);
        ReadToEnd run = runToEndOfOutput(leaving(c.kind, marker, 1000));
        expectEndedBeforeTheReport(run, endMarked(marker), c.what);
    }
}

// ---------------------------------------------------------------------------
// Pid numbers. execlet runs in a pid namespace of its own, with its /proc,
// where ns_last_pid chooses the pids: each row checks that the pids it asked
// for were given, and is skipped where the namespace cannot be made or the
// kernel gives no such pids.

TEST(ExecletSweep, PidNumbersOfAPidNamespace)
{
    constexpr long KernelPidLimit = 1L << 22;  // PID_MAX_LIMIT on 64 bits
    struct Case {
        const char* fault;
        long lastPid;  // for execlet's namespace: execlet gets the next pid
        const char* kind;
        long count;
        // Whether the pids noted (program, leftover, its child) are the
        // ones the row is about.
        std::function<bool(const std::vector<long>&)> given;
    };
    const Case cases[] = {
        // As after a wrap-around: examined before its parent, in the order
        // of pids, the child was taken for a stranger's and forgotten, then
        // met again through its parent, and the sweep never ended.
        {"a child with a lower pid than its parent taken for a stranger's", 1000, "lower", 100,
         [](const std::vector<long>& p) { return p[2] == 100 && p[1] > 1000; }},
        // pid_max is 2^15 by default, but a pid namespace may go to the
        // kernel's limit: bounded at 2^15, the sweep passed every pid over.
        {"pids above 2^15 passed over", 40000, "one", 0,
         [](const std::vector<long>& p) { return p[0] > 32768 && p[1] > 32768; }},
        // The kernel's largest pid, which a bound one short would pass over,
        // and its child, which wraps around to the bottom of the range.
        {"the largest pid, and a wrap-around below it", KernelPidLimit - 4, "many", 2,
         [](const std::vector<long>& p) { return p[1] == KernelPidLimit - 1 && p[2] < p[1]; }},
    };
    kit::TempDir dir;
    int round = 0;
    for (const Case& c : cases) {
        std::string marker = dir.file("marker-" + std::to_string(round));
        std::string report = dir.file("report-" + std::to_string(round++));
        Harnessed h = runHarnessed("pidns", c.lastPid, leaving(c.kind, marker, c.count), report, marker);
        std::vector<long> pids = pidsNoted(marker);
        if (h.run.exitCode == SetupImpossible || (pids.size() == 3 && !c.given(pids))) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.fault,
                        h.report.count("setup") ? h.report["setup"].c_str() : "the kernel gave other pids");
            continue;
        }
        ASSERT_EQ(pids.size(), 3u) << c.fault << ": the program noted no pids";
        expectEndedBeforeTheReport(h.run, h.left, c.fault);
        EXPECT_EQ(h.report["stragglers"], "0") << c.fault << ": processes came to the reaper after execlet";
    }
}

// A /proc of another pid namespace numbers other processes: execlet's own
// pid there names a process that is not execlet, whose children are no
// descendants of execlet's. Here that process is the harness, and its child
// there has the number that, in execlet's namespace, is a bystander's,
// which neither the program nor execlet started. The sweep must not run at
// all: without the check of /proc's namespace it stopped and killed the
// bystander.
TEST(ExecletSweep, ProcOfAnotherPidNamespaceSignalsAStranger)
{
    kit::TempDir dir;
    std::string marker = dir.file("marker");
    Harnessed h = runHarnessed("hostproc", 0, leaving("none", marker, 0), dir.file("report"), marker);
    if (h.run.exitCode == SetupImpossible)
        GTEST_SKIP() << h.report["setup"];
    EXPECT_TRUE(h.run.endOfOutput);
    EXPECT_EQ(kit::visible(h.run.out), kit::visible(Segfault));
    EXPECT_EQ(h.run.exitCode, 1);
    EXPECT_EQ(h.report["bystander"], "untouched");
}

// ---------------------------------------------------------------------------
// Reaping.

// A killed process's children pass to execlet only when it has ended, and
// one with memory to tear down takes a while to: its child was not yet in
// execlet's list when that was first read. Read once, the child was left a
// zombie, which came to the next reaper up when execlet ended, and counted
// against the caller's process limit until then.
TEST(ExecletSweep, ReapListReadOnce)
{
    kit::TempDir dir;
    std::string marker = dir.file("marker");
    Harnessed h = runHarnessed("here", 0, leaving("heavy", marker, 64), dir.file("report"), marker);
    if (h.run.exitCode == SetupImpossible)
        GTEST_SKIP() << h.report["setup"];
    expectEndedBeforeTheReport(h.run, h.left, "a leftover of 64 MiB and its child");
    EXPECT_EQ(h.report["stragglers"], "0") << "execlet left zombies to the reaper above it";
}

// ---------------------------------------------------------------------------
// Stopping before killing.

// Leftovers that look after another one, and put a new process in its
// place when it ends. The sweep stops every process before it kills any,
// so none of them runs again once the sweep has begun: no replacement is
// ever made. Killed as they were found, the one looked after died first and
// the watchdogs, still running, replaced it many times over before the
// sweep reached them (it still ended every replacement, a walk later: what
// shows is the work the sweep made for itself, as a fork bomb's slots
// freed and taken again make).
TEST(ExecletSweep, KilledBeforeStoppedLeftoversActOnTheKills)
{
    kit::TempDir dir;
    std::string marker = dir.file("marker");
    ReadToEnd run = runToEndOfOutput(leaving("watch", marker, 500));
    expectEndedBeforeTheReport(run, endMarked(marker), "500 watchdogs");
    ASSERT_TRUE(std::filesystem::exists(marker + ".count")) << "the watchdogs were never started";
    std::string count = kit::readFile(marker + ".count");
    ASSERT_EQ(count.size(), sizeof(long));
    long replaced = 0;
    std::memcpy(&replaced, count.data(), sizeof replaced);
    EXPECT_EQ(replaced, 0) << "the watchdogs replaced the process they looked after " << replaced << " times";
}

}  // namespace
