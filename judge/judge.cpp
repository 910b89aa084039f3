// judgekit-judge: judges one solution of the graph-labelling task and prints
// one verdict line.
//
// The solution runs in a box of its own (judgekit-box, beside this program),
// with the task read-only as input.txt in its working folder and the limits
// the options give; then labelcheck (beside it too) judges the output.txt
// that the box copied out, beside the judge's own copy of the task. Every
// verdict is read off the box's measures, which the solution cannot reach:
// how it ended, which limit ended it, its CPU time and peak memory.
// judgekit-batch judges each of its runs through this program, so that a run
// gets the same verdict whichever asks.
//
// Exit status: 0 a verdict was printed; 2 judge error (the line says why) or
// a bad call (a line on standard error).
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "unboxed.h"

namespace {

enum Status {
    Judged = 0,      // a verdict was printed
    JudgeError = 2,  // the run could not be judged, or the call was wrong
};

// The box's own statuses that a judge tells apart.
enum BoxStatus { BoxRan = 0, BoxBadCall = 2, BoxCannotStart = 3, BoxIdInUse = 4, BoxCannotBox = 5, BoxStopped = 7 };

constexpr std::uint64_t Second = 1'000'000'000;
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, TiB = 1024 * 1024 * MiB;

const char* const Usage =
    "usage: judgekit-judge [OPTION]... TASK SOLUTION [MEASURES]\n"
    "Runs SOLUTION in a box on TASK (as input.txt), judges its output.txt with\n"
    "labelcheck, and prints one verdict line.\n"
    "  --cpu-time SECONDS    CPU time of all its processes together (default 1)\n"
    "  --wall-time SECONDS   wall clock (default 20)\n"
    "  --memory SIZE         memory of the whole run (default 256M)\n"
    "  --output-size SIZE    largest file written: output.txt, standard output\n"
    "                        and error each (default 1M)\n"
    "  --processes N         processes and threads at once (default 64)\n"
    "  --keep FOLDER         keep the run's stdout, stderr, output.txt and measures there\n"
    "  --box-id N            the box id (default: the first free one)\n"
    "  --slot N              run on the Nth core this judge may use, one run a core:\n"
    "                        another free one when it is held, else wait for it\n"
    "  --wait-note FILE      say that the run waits for a core only if FILE can be made\n"
    "  --locks-in FOLDER     the core locks in FOLDER/judgekit-cores.UID (default: TMPDIR)\n"
    "  --no-box              run the solution without a box, as this user\n"
    "SIZE: bytes, or a number with K, M, G or T (KiB, MiB, GiB, TiB).\n"
    "MEASURES receives one tab-separated line: verdict, detail, exit, limit,\n"
    "labelcheck, cpu_seconds, wall_seconds, peak_kib, box.\n"
    "Statuses: 0 a verdict, 2 judge error or bad call.\n";

[[noreturn]] void badCall(const std::string& line)
{
    std::fprintf(stderr, "judgekit-judge: %s\n", line.c_str());
    std::exit(JudgeError);
}

// A limit as the box takes it: its option there, its range, and its value
// written back in one form, so that "1" and "1.0", or "1M" and "1024K", are
// one limit in a batch's record.
struct Limit {
    const char* option;     // the judge's option
    const char* boxOption;  // the box's
    enum { Seconds, Size, Count } kind;
    std::uint64_t low, high;
    const char* range;
    std::uint64_t value;
};

std::array<Limit, 5> defaultLimits()
{
    return {{
        {"--cpu-time", "--cpu-time", Limit::Seconds, Second / 1000, 86400 * Second, "0.001 to 86400", 1 * Second},
        {"--wall-time", "--wall-time", Limit::Seconds, Second / 1000, 86400 * Second, "0.001 to 86400", 20 * Second},
        {"--memory", "--memory", Limit::Size, 4 * MiB, TiB, "4M to 1T", 256 * MiB},
        {"--output-size", "--file-size", Limit::Size, 0, TiB, "0 to 1T", 1 * MiB},
        {"--processes", "--processes", Limit::Count, 1, 65536, "1 to 65536", 64},
    }};
}

// Digits, then for seconds at most nine places after a point, for a size
// one of K, M, G, T. Nothing else: no sign, no blank, no exponent.
bool parseLimit(const std::string& text, const Limit& limit, std::uint64_t& value)
{
    std::size_t i = 0;
    std::uint64_t whole = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + std::uint64_t(text[i] - '0');
        if (whole > TiB)
            return false;
    }
    if (i == 0)
        return false;
    std::uint64_t unit = limit.kind == Limit::Seconds ? Second : 1, fraction = 0;
    if (i < text.size() && limit.kind == Limit::Seconds) {
        if (text[i] != '.' || i + 1 == text.size() || text.size() - i - 1 > 9)
            return false;
        for (std::uint64_t scale = Second / 10; ++i < text.size(); scale /= 10) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            fraction += std::uint64_t(text[i] - '0') * scale;
        }
    } else if (i + 1 == text.size() && limit.kind == Limit::Size) {
        const char* units = "KMGT";
        const char* at = std::strchr(units, text[i]);
        if (at == nullptr || *at == '\0')
            return false;
        for (const char* u = units; u <= at; ++u)
            unit *= 1024;
    } else if (i != text.size()) {
        return false;
    }
    value = whole * unit + fraction;
    return true;
}

std::string limitText(const Limit& limit)
{
    if (limit.kind != Limit::Seconds)
        return std::to_string(limit.value);
    std::string text = std::to_string(limit.value / Second);
    if (std::uint64_t fraction = limit.value % Second) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ".%09llu", static_cast<unsigned long long>(fraction));
        text += digits;
        while (text.back() == '0')
            text.pop_back();
    }
    return text;
}

struct Request {
    std::array<Limit, 5> limits = defaultLimits();
    std::string keep, boxId, waitNote, locksIn;
    int slot = 0;
    bool noBox = false, printLimits = false;
    std::string task, solution, measures;
};

Request parseOptions(int argc, char** argv)
{
    Request request;
    int i = 1;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option.compare(0, 2, "--") != 0)
            break;
        if (option == "--help") {
            std::fputs(Usage, stdout);
            std::exit(std::fflush(stdout) == 0 ? Judged : JudgeError);
        }
        if (option == "--no-box" || option == "--print-limits") {
            (option == "--no-box" ? request.noBox : request.printLimits) = true;
            continue;
        }
        std::string value;
        if (std::size_t equals = option.find('='); equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            badCall(option + " needs a value (see judgekit-judge --help)");
        }
        if (option == "--keep") {
            request.keep = value;
            continue;
        }
        if (option == "--slot") {
            if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) < 1)
                badCall("--slot: " + value + " is not a slot number, from 1");
            request.slot = std::stoi(value);
            continue;
        }
        if (option == "--wait-note" || option == "--locks-in") {
            (option == "--wait-note" ? request.waitNote : request.locksIn) = value;
            continue;
        }
        if (option == "--box-id") {
            if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos)
                badCall("--box-id: " + value + " is out of range (0 to 999)");
            request.boxId = value;
            continue;
        }
        Limit* limit = nullptr;
        for (Limit& each : request.limits)
            if (option == each.option)
                limit = &each;
        if (limit == nullptr)
            badCall("unknown option " + option + " (see judgekit-judge --help)");
        std::uint64_t amount = 0;
        if (!parseLimit(value, *limit, amount) || amount < limit->low || amount > limit->high)
            badCall(option + ": " + value + " is not " +
                    (limit->kind == Limit::Seconds ? "a number of seconds" : limit->kind == Limit::Size ? "a size" : "a number") +
                    " from " + limit->range);
        limit->value = amount;
    }
    if (request.printLimits) {
        // The limits in one form, a line each: what a batch records.
        for (const Limit& limit : request.limits)
            std::printf("%s=%s\n", limit.option + 2, limitText(limit).c_str());
        std::printf("box=%s\n", request.noBox ? "none" : "yes");
        std::exit(std::fflush(stdout) == 0 ? Judged : JudgeError);
    }
    int left = argc - i;
    if (left != 2 && left != 3)
        badCall("usage: judgekit-judge [OPTION]... TASK SOLUTION [MEASURES] (see judgekit-judge --help)");
    request.task = argv[i];
    request.solution = argv[i + 1];
    request.measures = left == 3 ? argv[i + 2] : "";
    return request;
}

// What the judge learnt of the run: the verdict line's two halves and the
// measures that MEASURES records.
struct Outcome {
    std::string verdict, detail;
    std::string exit = "-", limit = "-", labelcheck = "-", cpu = "-", wall = "-", peak = "-", box = "-";
};

std::string tmp;             // the judge's own folder, removed at the end
std::string measuresPath;    // MEASURES, or empty
Outcome outcome;
bool unboxed = false;
struct rlimit callersStack = {RLIM_INFINITY, RLIM_INFINITY};  // as the judge was started

void removeTree(int parent, const char* name)
{
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlinkat(parent, name, AT_REMOVEDIR);  // empty, it goes all the same
        return;
    }
    if (DIR* folder = fdopendir(fd)) {
        while (dirent* entry = readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                removeTree(dirfd(folder), entry->d_name);
        closedir(folder);
    } else {
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

bool writeAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// A field of MEASURES: one line, tab-separated, so no tab or line break
// inside.
std::string field(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// The end of every run: MEASURES first, then the line, then the folder
// goes. A MEASURES that cannot take its line is a judge error, never a
// verdict with the judge error's status.
[[noreturn]] void finish(Status status)
{
    if (!measuresPath.empty()) {
        std::string line = field(outcome.verdict) + "\t" + field(outcome.detail) + "\t" + outcome.exit + "\t" +
                           outcome.limit + "\t" + outcome.labelcheck + "\t" + outcome.cpu + "\t" + outcome.wall +
                           "\t" + outcome.peak + "\t" + outcome.box + "\n";
        // A FIFO with no reader is refused, never waited on.
        int fd = open(measuresPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        bool written = fd >= 0 && fcntl(fd, F_SETFL, 0) == 0 && writeAll(fd, line);
        if (fd < 0 || close(fd) != 0)
            written = false;
        if (!written && status == Judged) {
            outcome = Outcome{"judge error", "cannot write the measures: " + measuresPath};
            measuresPath.clear();
            status = JudgeError;
        }
    }
    std::string line = outcome.verdict;
    if (!outcome.detail.empty())
        line += (outcome.verdict == "wrong answer" && outcome.detail[0] == '(' ? " " : ": ") + field(outcome.detail);
    if (unboxed && outcome.verdict != "judge error")
        line += " (unboxed)";
    bool printed = writeAll(1, line + "\n");
    if (!tmp.empty()) {
        // Out of descriptors, the folder cannot be read: the judge's own
        // files go by name.
        for (const char* own : {"input.txt", "box.err", "measures", "stdout", "stderr", "output.txt", "verdict.out", "verdict.err"})
            unlink((tmp + "/" + own).c_str());
        removeTree(AT_FDCWD, tmp.c_str());
    }
    std::exit(printed ? status : JudgeError);
}

[[noreturn]] void verdict(const std::string& kind, const std::string& detail = "")
{
    outcome.verdict = kind;
    outcome.detail = detail;
    finish(Judged);
}

[[noreturn]] void judgeError(const std::string& why)
{
    outcome.verdict = "judge error";
    outcome.detail = why;
    finish(JudgeError);
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr)
        judgeError(std::string("cannot find the current folder: ") + std::strerror(errno));
    return std::string(here) + "/" + path;
}

// TMPDIR, or /tmp.
std::string tmpFolder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// The programs this one calls lie beside it: in the build tree and in the
// package alike, and no PATH of the caller's picks another.
std::string besideMe(const char* name)
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        judgeError(std::string("cannot find the judge's own folder: ") + std::strerror(errno));
    std::string path(self, std::size_t(n));
    path = path.substr(0, path.rfind('/') + 1) + name;
    if (access(path.c_str(), X_OK) != 0)
        judgeError(path + " is missing: the kit is not installed whole");
    return path;
}

// Signals that stop the judge arrive while it waits; the judge waits for
// them and for its children together (blocked here, unblocked in each child).
sigset_t waited;

void takeSignals()
{
    // A caller that ignores SIGCHLD would have the children reaped unseen.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    // Under the caller's ulimit -f a write of the judge's fails instead of
    // ending it: a judge error, never a death by signal.
    signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&waited);
    for (int signal : {SIGCHLD, SIGHUP, SIGINT, SIGTERM})
        sigaddset(&waited, signal);
    sigprocmask(SIG_BLOCK, &waited, nullptr);
}

int openFor(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        judgeError("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

// Starts PROGRAM ARGS with standard streams IN, OUT and ERR, in FOLDER.
// The child ends with its parent: a judge killed outright takes the box
// along (the box ends its run on SIGTERM).
pid_t start(const std::vector<std::string>& command, const std::string& folder, int in, int out, int err)
{
    pid_t parent = getpid();
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        judgeError(std::string("cannot start ") + command[0] + ": " + std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0)
            _exit(127);
        for (int signal = 1; signal < NSIG; ++signal)
            std::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for PID; SIGHUP, SIGINT or SIGTERM to the judge is passed on as
// SIGTERM, once. A child that outlives LIMIT seconds after that, or after
// being started, is killed: no wait is unbounded.
int waitFor(pid_t pid, long limit, bool& interrupted)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += limit;
    bool killed = false;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        if (ended < 0 && errno != EINTR)
            judgeError(std::string("cannot wait for a child: ") + std::strerror(errno));
        timespec now, left = {1, 0};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            kill(pid, killed ? SIGKILL : SIGTERM);
            killed = true;
            deadline = now;
            deadline.tv_sec += 5;
        }
        siginfo_t info;
        int signal = sigtimedwait(&waited, &info, &left);
        if (signal == SIGHUP || signal == SIGINT || signal == SIGTERM) {
            if (!interrupted)
                kill(pid, SIGTERM);
            interrupted = true;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += 10;
        }
    }
}

std::string readSmall(const std::string& path, std::size_t most = 64 * KiB)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; text.size() < most && (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(fd);
    if (text.size() > most)
        text.resize(most);
    return text;
}

std::string firstLine(std::string text)
{
    if (std::size_t end = text.find('\n'); end != std::string::npos)
        text.resize(end);
    return text;
}

// The task, copied byte for byte into the judge's folder: the box binds it
// from a path that tells the solution nothing of which test it is on.
void copyTask(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    // Out of descriptors (ulimit -n), the judge's fault, not the task's.
    if (in < 0 && (errno == EMFILE || errno == ENFILE))
        judgeError("cannot open the task: " + std::string(std::strerror(errno)));
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        judgeError("the task is not a file");
    // The box reads it as a uid of its own, whatever the caller's umask.
    int out = openFor(to, O_WRONLY | O_CREAT | O_EXCL);
    if (fchmod(out, 0644) != 0)
        judgeError("cannot copy the task: " + std::string(std::strerror(errno)));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            judgeError("cannot read the task: " + std::string(std::strerror(errno)));
        if (n == 0)
            break;
        if (!writeAll(out, std::string(buffer, std::size_t(n))))
            judgeError("cannot copy the task: " + std::string(std::strerror(errno)));
    }
    if (close(out) != 0)
        judgeError("cannot copy the task: " + std::string(std::strerror(errno)));
    close(in);
}

// The box's measures: key=value lines.
std::map<std::string, std::string> readMeasures(const std::string& path)
{
    std::map<std::string, std::string> measures;
    std::string text = readSmall(path);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (std::size_t equals = line.find('='); equals != std::string::npos)
            measures[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return measures;
}

// labelcheck writes its texts in CP866; the verdict line is UTF-8.
std::string fromCp866(const std::string& text)
{
    static const char16_t High[128] = {
        0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
        0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
        0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
        0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
        0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
        0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
    };
    std::string utf8;
    for (unsigned char c : text) {
        if (c < 0x80) {
            utf8 += char(c);
            continue;
        }
        char16_t u = High[c - 0x80];
        if (u < 0x800) {
            utf8 += char(0xC0 | (u >> 6));
        } else {
            utf8 += char(0xE0 | (u >> 12));
            utf8 += char(0x80 | ((u >> 6) & 0x3F));
        }
        utf8 += char(0x80 | (u & 0x3F));
    }
    return utf8;
}

// Holds a core for the run, for as long as the judge lives: the slot's own
// among the cores this judge may use (counted from 1, wrapping round) when
// its lock is free, else the first free one, else the slot's own once it
// is free. The locks are files in $TMPDIR/judgekit-cores.UID (or
// --locks-in's), shared by every judge of this user: runs side by side, of one batch or of several,
// never share a core. In a TMPDIR that others share, that folder must be
// this user's alone, or a lock of someone else's could stall every run.
int holdCore(int slot, const std::string& note, std::string locksIn, bool& interrupted)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        judgeError(std::string("cannot read the cores this judge may use: ") + std::strerror(errno));
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cores.push_back(cpu);
    std::string folder = absolute(locksIn.empty() ? tmpFolder() : locksIn) + "/judgekit-cores." + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022))
        judgeError("the folder of core locks is not this user's alone: " + folder);
    int first = -1;
    for (std::size_t i = 0; i < cores.size(); ++i) {
        int core = cores[(std::size_t(slot) - 1 + i) % cores.size()];
        // Opened to append: a lock never empties a file.
        int lock = open((folder + "/" + std::to_string(core)).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0)
            judgeError("cannot open the lock of core " + std::to_string(core) + ": " + std::strerror(errno));
        if (flock(lock, LOCK_EX | LOCK_NB) == 0)
            return core;
        if (first < 0)
            first = lock;
        else
            close(lock);
    }
    int core = cores[(std::size_t(slot) - 1) % cores.size()];
    if (!note.empty()) {
        int made = open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made >= 0) {
            close(made);
            std::fprintf(stderr, "judgekit-judge: every core it may use is held by another run: waiting for core %d\n", core);
        }
    }
    // Waited for in short steps, so that a signal to stop is seen at once.
    while (flock(first, LOCK_EX | LOCK_NB) != 0) {
        timespec step = {0, 10'000'000};
        int signal = sigtimedwait(&waited, nullptr, &step);
        if (signal == SIGHUP || signal == SIGINT || signal == SIGTERM)
            interrupted = true;
        if (interrupted)
            judgeError("the judge was interrupted");
    }
    return core;
}

// Runs the solution in judgekit-box, its files in FILES, and returns the
// box's measures. Any end of the box but a run is a judge error.
std::map<std::string, std::string> runInBox(const Request& request, const std::string& solution, const std::string& files,
                                            int core)
{
    std::string box = besideMe("judgekit-box");
    std::vector<std::string> command = {box};
    if (!request.boxId.empty())
        command.insert(command.end(), {"--id", request.boxId});
    if (core >= 0)
        command.insert(command.end(), {"--cpu", std::to_string(core)});
    for (const Limit& limit : request.limits)
        command.insert(command.end(), {limit.boxOption, limitText(limit)});
    command.insert(command.end(), {"--in", tmp + "/input.txt", "--dir", files, "--keep", "output.txt",
                                   "--stdout", files + "/stdout", "--stderr", files + "/stderr",
                                   "--measures", files + "/measures", "--", solution});
    int null = openFor("/dev/null", O_RDWR);
    int boxErr = openFor(tmp + "/box.err", O_WRONLY | O_CREAT | O_EXCL);
    bool interrupted = false;
    // The box ends its own run at the wall clock; this bound is for a box
    // that would not.
    long bound = long((request.limits[1].value + Second - 1) / Second) + 60;
    int status = waitFor(start(command, tmp, null, null, boxErr), bound, interrupted);
    close(boxErr);
    close(null);
    std::string said = firstLine(readSmall(tmp + "/box.err"));
    if (interrupted)
        judgeError("the judge was interrupted");
    if (!WIFEXITED(status))
        judgeError("judgekit-box ended by signal " + std::to_string(WTERMSIG(status)));
    switch (WEXITSTATUS(status)) {
    case BoxRan: break;
    case BoxBadCall: judgeError("the box refused the run: " + said);
    case BoxCannotStart: judgeError("the solution cannot start in the box: " + said);
    case BoxIdInUse: judgeError("the box is in use: " + said);
    case BoxCannotBox: judgeError("this machine cannot box (--no-box judges without one): " + said);
    case BoxStopped: judgeError("the judge was interrupted");
    case 127: judgeError("cannot start " + box);
    default: judgeError("box status " + std::to_string(WEXITSTATUS(status)) + ": " + said);
    }
    return readMeasures(files + "/measures");
}

// Runs the solution as this user in a folder of its own, with a copy of
// the task; the measures, as the box's, are kept in FILES too.
std::map<std::string, std::string> runWithoutBox(const Request& request, const std::string& task,
                                                 const std::string& solution, const std::string& files)
{
    std::string folder = tmp + "/run";
    if (mkdir(folder.c_str(), 0700) != 0)
        judgeError("cannot make the run's folder: " + std::string(std::strerror(errno)));
    copyTask(task, folder + "/input.txt");
    UnboxedRun run{solution, folder, files, files + "/stdout", files + "/stderr",
                   request.limits[0].value, request.limits[1].value, request.limits[2].value, request.limits[3].value,
                   callersStack};
    bool interrupted = false;
    std::string why;
    auto measures = runUnboxed(run, waited, interrupted, why);
    if (interrupted)
        judgeError("the judge was interrupted");
    if (!why.empty())
        judgeError(why);
    std::string text;
    for (const auto& [key, value] : measures)
        text += key + "=" + value + "\n";
    int fd = openFor(files + "/measures", O_WRONLY | O_CREAT | O_TRUNC);
    if (!writeAll(fd, text) || close(fd) != 0)
        judgeError("cannot write " + files + "/measures");
    return measures;
}

off_t sizeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

// The caller's stack limit is its own, not the judge's: under `ulimit -s 16`
// the judge would crash. It raises its own soft limit as far as the hard
// one lets it, refuses below 1 MiB with one line (written as it stands:
// printf needs more stack than that), and gives a run without the box the
// caller's limit back.
void enoughStack()
{
    constexpr rlim_t Wanted = 8 * MiB, Least = 1 * MiB;
    if (getrlimit(RLIMIT_STACK, &callersStack) != 0 || callersStack.rlim_cur >= Wanted)
        return;
    struct rlimit raised = {std::min(Wanted, callersStack.rlim_max), callersStack.rlim_max};
    if (raised.rlim_cur < Least || setrlimit(RLIMIT_STACK, &raised) != 0) {
        const char line[] = "judgekit-judge: the judge needs a stack limit (ulimit -s) of 1 MiB at least, and may not raise it\n";
        ssize_t ignored = write(2, line, sizeof line - 1);
        (void)ignored;
        _exit(JudgeError);
    }
}

}  // namespace

// The whole judgement, in a frame of its own: main's frame stays small
// enough to raise the stack limit before a large one is needed.
[[gnu::noinline]] int judge(int argc, char** argv)
{
    Request request = parseOptions(argc, argv);
    unboxed = request.noBox;
    if (!request.measures.empty())
        measuresPath = absolute(request.measures);
    takeSignals();
    // A MEASURES left by an earlier run must not pass for this one's, should
    // this run end before it writes its own.
    if (!measuresPath.empty()) {
        int fd = open(measuresPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
            judgeError("cannot write the measures: " + measuresPath);
        if (fd >= 0)
            close(fd);
    }
    std::string labelcheck = besideMe("labelcheck");

    // The run's own folder, when its files are kept: made first, so that
    // every run, even one that cannot be judged, leaves its line there.
    std::string files;
    if (!request.keep.empty()) {
        files = absolute(request.keep);
        for (std::size_t slash = 1; slash != std::string::npos;) {
            slash = files.find('/', slash + 1);
            std::string folder = files.substr(0, slash);
            if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                judgeError("cannot make the folder " + folder + ": " + std::strerror(errno));
        }
        // A file of an earlier run there must not pass for this run's.
        for (const char* stale : {"output.txt", "stdout", "stderr", "measures"})
            if (unlink((files + "/" + stale).c_str()) != 0 && errno != ENOENT && errno != EISDIR)
                judgeError("cannot clear " + files + "/" + stale + ": " + std::strerror(errno));
    }

    // The solution and the task, checked before a box is made for them.
    struct stat st;
    std::string solution = absolute(request.solution), task = absolute(request.task);
    if (stat(solution.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(solution.c_str(), X_OK) != 0)
        judgeError("the solution is not an executable file");
    if (stat(task.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        judgeError("the task is not a file");

    // The judge's folder: the task as input.txt for the box to bind, and
    // the files of the run unless they are kept elsewhere.
    std::string pattern = absolute(tmpFolder()) + "/judgekit-judge.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        judgeError("cannot make a temporary folder in " + pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
    tmp = name.data();
    copyTask(task, tmp + "/input.txt");
    if (files.empty())
        files = tmp;
    // The run, on a core of its own when a slot is given, in its box or,
    // asked to, without one (then the judge itself keeps to that core, and
    // the solution with it).
    int core = -1;
    if (request.slot > 0) {
        bool interrupted = false;
        core = holdCore(request.slot, request.waitNote.empty() ? "" : absolute(request.waitNote), request.locksIn, interrupted);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (unboxed && sched_setaffinity(0, sizeof one, &one) != 0)
            judgeError("cannot keep the run to core " + std::to_string(core) + ": " + std::strerror(errno));
    }
    auto measures = unboxed ? runWithoutBox(request, task, solution, files) : runInBox(request, solution, files, core);

    // The verdict of the run itself, off the box's measures.
    for (const char* key : {"status", "limit", "cpu-time", "wall-time", "memory-peak", "kept.output.txt"})
        if (measures.count(key) == 0)
            judgeError(std::string("the box's measures lack ") + key);
    outcome.box = measures.count("box") != 0 ? measures["box"] : "none";
    outcome.limit = measures["limit"];
    outcome.cpu = measures["cpu-time"];
    outcome.wall = measures["wall-time"];
    outcome.peak = std::to_string((std::strtoull(measures["memory-peak"].c_str(), nullptr, 10) + KiB - 1) / KiB);
    bool exited = measures["status"] == "exited";
    outcome.exit = exited ? measures["exit-code"] : measures["signal-name"];
    // A program that ignores SIGXFSZ is refused its write past the cap and
    // may end normally: a stream or output.txt at the cap is over it all the
    // same.
    std::uint64_t cap = request.limits[3].value;
    if (outcome.limit == "none" && cap > 0)
        for (const char* written : {"stdout", "stderr", "output.txt"})
            if (sizeOf(files + "/" + written) >= off_t(cap))
                outcome.limit = "file-size";
    if (outcome.limit == "cpu-time")
        verdict("time limit exceeded", "CPU");
    if (outcome.limit == "wall-time")
        verdict("time limit exceeded", "wall clock");
    if (outcome.limit == "memory")
        verdict("memory limit exceeded");
    if (outcome.limit == "file-size")
        verdict("output limit exceeded");
    std::string refused = outcome.limit == "processes" ? " (a fork was refused at the processes limit)" : "";
    if (!exited)
        verdict("run-time error", outcome.exit + refused);
    if (outcome.exit != "0")
        verdict("run-time error", "exit code " + outcome.exit + refused);
    const std::string& kept = measures["kept.output.txt"];
    if (kept == "missing") {
        off_t printed = sizeOf(files + "/stdout");
        verdict("wrong answer", "no output.txt" + (printed > 0 ? " (its standard output holds " + std::to_string(printed) +
                                                                     " bytes)" : std::string()));
    }
    if (kept != "copied")
        verdict("wrong answer", "output.txt is " + kept);

    // The answer, judged beside the judge's own copy of the task.
    if (files != tmp && symlink((files + "/output.txt").c_str(), (tmp + "/output.txt").c_str()) != 0)
        judgeError("cannot place output.txt beside the task: " + std::string(std::strerror(errno)));
    int null = openFor("/dev/null", O_RDWR);
    int out = openFor(tmp + "/verdict.out", O_WRONLY | O_CREAT | O_EXCL);
    int err = openFor(tmp + "/verdict.err", O_WRONLY | O_CREAT | O_EXCL);
    bool interrupted = false;
    int status = waitFor(start({labelcheck}, tmp, null, out, err), 60, interrupted);
    close(out);
    close(err);
    if (!WIFEXITED(status))
        judgeError("labelcheck ended by signal " + std::to_string(WTERMSIG(status)));
    outcome.labelcheck = std::to_string(WEXITSTATUS(status));
    std::string text = readSmall(tmp + "/verdict.out"), code = firstLine(readSmall(tmp + "/verdict.err"));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    switch (WEXITSTATUS(status)) {
    case 0: verdict("accepted");
    case 1: verdict("wrong answer", "(" + code + "): " + fromCp866(text));
    case 127: judgeError("cannot start " + labelcheck);
    default: judgeError("labelcheck status " + outcome.labelcheck + ": " + code);
    }
}

int main(int argc, char** argv)
{
    enoughStack();
    return judge(argc, argv);
}
