// The run without the box. Limits of each process: CPU time (the kernel's
// backstop a second past the judge's own clock), file size and no core
// file. Memory is the resident memory of the solution's process, read with
// its CPU time every 10 ms, and the peak of each process at the end: a
// limit of data or address space would stop the Java machine, which
// reserves more than it uses, from starting. The judge is the subreaper of the run, so
// that every process the solution leaves, whatever group or session it
// made, is its child in the end: the run's group and then each of those is
// killed and reaped before the measures are taken. What this does not give
// (a uid of the run's own, a processes limit, a memory limit of the run as
// a whole, a root of its own) is the box's.
#include "unboxed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t Second = 1'000'000'000;

std::uint64_t now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * Second + std::uint64_t(t.tv_nsec);
}

std::string seconds(std::uint64_t nanoseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(nanoseconds / Second),
                  static_cast<unsigned long long>(nanoseconds % Second / 1000));
    return text;
}

std::uint64_t nanoseconds(const timeval& t)
{
    return std::uint64_t(t.tv_sec) * Second + std::uint64_t(t.tv_usec) * 1000;
}

// The first line of /proc/PID/NAME, as a string.
bool readProc(pid_t pid, const char* name, char* text, std::size_t size)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    return true;
}

// CPU time of a process and the children it waited for, from its stat line
// (after the command's closing parenthesis: fields 14 to 17).
std::uint64_t cpuOf(pid_t pid)
{
    char text[1024];
    if (!readProc(pid, "stat", text, sizeof text))
        return 0;
    const char* at = std::strrchr(text, ')');
    if (at == nullptr)
        return 0;
    unsigned long long ticks[4] = {};
    if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu", &ticks[0], &ticks[1],
                    &ticks[2], &ticks[3]) != 4)
        return 0;
    return (ticks[0] + ticks[1] + ticks[2] + ticks[3]) * Second / std::uint64_t(sysconf(_SC_CLK_TCK));
}

// The children of a process, those of each of its threads.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> found;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR* tasks = opendir(path);
    if (tasks == nullptr)
        return found;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::snprintf(path, sizeof path, "/proc/%d/task/%.16s/children", int(pid), task->d_name);
        if (FILE* list = std::fopen(path, "re")) {
            for (int child; std::fscanf(list, "%d", &child) == 1;)
                found.push_back(child);
            std::fclose(list);
        }
    }
    closedir(tasks);
    return found;
}

// CPU time of a process and all its descendants, living or waited for: a
// living process's waited-for children are in its own count, and no longer
// among its children. Work shared among processes counts together.
std::uint64_t treeCpu(pid_t pid, int depth = 0)
{
    std::uint64_t used = cpuOf(pid);
    if (depth < 64)
        for (pid_t child : childrenOf(pid))
            used += treeCpu(child, depth + 1);
    return used;
}

// Resident bytes of a process, from its statm line.
std::uint64_t residentOf(pid_t pid)
{
    char text[256];
    unsigned long long size = 0, resident = 0;
    if (!readProc(pid, "statm", text, sizeof text) || std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return resident * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// The judge's children other than the solution: the leftovers reparented
// to it. Zombies are listed until they are reaped.
std::vector<pid_t> leftovers(pid_t solution)
{
    std::vector<pid_t> found;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", int(getpid()));
    if (FILE* list = std::fopen(path, "re")) {
        for (int child; std::fscanf(list, "%d", &child) == 1;)
            if (child != solution)
                found.push_back(child);
        std::fclose(list);
    }
    return found;
}

// Ends every process of the run once the solution has ended: its group,
// then each leftover, until none is left. The solution's pid is still held
// by its zombie, unreaped, so the group signalled is the run's and no other.
void endAll(pid_t solution)
{
    kill(-solution, SIGKILL);
    for (std::uint64_t until = now() + 10 * Second; now() < until;) {
        std::vector<pid_t> left = leftovers(solution);
        if (left.empty())
            break;
        for (pid_t child : left) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, WNOHANG);
        }
        timespec pause = {0, 200'000};
        nanosleep(&pause, nullptr);
    }
    waitpid(solution, nullptr, 0);
}

// The solution's output.txt, copied out if it is a regular file: never a
// FIFO waited on or a link followed. At most CAP bytes: no more can have
// been written.
std::string keepAnswer(const UnboxedRun& run)
{
    int in = open((run.folder + "/output.txt").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (in < 0 && errno == ENOENT)
        return "missing";
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0)
            close(in);
        return "not a regular file";
    }
    int out = open((run.keepFolder + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return std::string("cannot be copied: ") + std::strerror(errno);
    }
    std::string outcome = "copied";
    char buffer[65536];
    for (std::uint64_t left = run.fileSize; left > 0;) {
        ssize_t n = read(in, buffer, std::min<std::uint64_t>(sizeof buffer, left));
        if (n == 0)
            break;
        if (n < 0 || write(out, buffer, std::size_t(n)) != n) {
            outcome = std::string("cannot be copied: ") + std::strerror(errno);
            break;
        }
        left -= std::uint64_t(n);
    }
    if (close(out) != 0)
        outcome = std::string("cannot be copied: ") + std::strerror(errno);
    close(in);
    return outcome;
}

}  // namespace

std::map<std::string, std::string> runUnboxed(const UnboxedRun& run, const sigset_t& waited, bool& interrupted,
                                              std::string& why)
{
    std::map<std::string, std::string> measures;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int out = open(run.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    int err = open(run.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    int started[2];
    if (null < 0 || out < 0 || err < 0 || pipe2(started, O_CLOEXEC) != 0) {
        why = std::string("cannot open the run's files: ") + std::strerror(errno);
        return {};
    }
    std::string home = "HOME=" + run.folder;
    const char* env[] = {"PATH=/usr/local/bin:/usr/bin:/bin", home.c_str(), nullptr};
    const char* argv[] = {run.solution.c_str(), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot start the solution: fork: ") + std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        setpgid(0, 0);
        auto limit = [](int resource, std::uint64_t value) {
            struct rlimit r = {rlim_t(value), rlim_t(value)};
            return setrlimit(resource, &r) == 0;
        };
        int failed = 0;
        if (dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(run.folder.c_str()) != 0 ||
            !limit(RLIMIT_CPU, run.cpuTime / Second + 2) || !limit(RLIMIT_FSIZE, run.fileSize) ||
            !limit(RLIMIT_CORE, 0) || setrlimit(RLIMIT_STACK, &run.stack) != 0)
            failed = errno;
        for (int signal = 1; signal < NSIG; ++signal)
            std::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (failed == 0) {
            execve(argv[0], const_cast<char**>(argv), const_cast<char**>(env));
            failed = errno;
        }
        ssize_t ignored = write(started[1], &failed, sizeof failed);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid);
    std::uint64_t start = now();
    close(started[1]);
    int failed = 0;
    bool cannotStart = read(started[0], &failed, sizeof failed) == ssize_t(sizeof failed);
    close(started[0]);
    close(null);
    close(out);
    close(err);

    // The judge's own clock holds the CPU time and the wall clock: the
    // solution's CPU time as its process and the children it waited for
    // count it, and that of the leftovers reaped so far.
    const char* limitHit = nullptr;
    siginfo_t ended = {};
    std::uint64_t wall = 0;
    for (;;) {
        ended.si_pid = 0;
        if (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
            wall = now() - start;
            break;
        }
        struct rusage reaped;
        getrusage(RUSAGE_CHILDREN, &reaped);
        std::uint64_t used = treeCpu(pid) + nanoseconds(reaped.ru_utime) + nanoseconds(reaped.ru_stime);
        for (pid_t child : leftovers(pid))
            used += treeCpu(child);
        std::uint64_t t = now() - start;
        bool overMemory = residentOf(pid) > run.memory;
        if (!limitHit && (used >= run.cpuTime || t >= run.wallTime || overMemory || interrupted)) {
            limitHit = interrupted ? "stop" : used >= run.cpuTime ? "cpu-time" : t >= run.wallTime ? "wall-time" : "memory";
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        // Leftovers that end before the solution are reaped on the way.
        for (pid_t child : leftovers(pid))
            waitpid(child, nullptr, WNOHANG);
        std::uint64_t wait = std::min<std::uint64_t>({run.cpuTime > used ? run.cpuTime - used : 0,
                                                      run.wallTime > t ? run.wallTime - t : 0, 10'000'000});
        timespec pause = {0, long(std::max<std::uint64_t>(wait, 1'000'000))};
        int signal = sigtimedwait(&waited, nullptr, &pause);
        if (signal == SIGHUP || signal == SIGINT || signal == SIGTERM)
            interrupted = true;
    }
    endAll(pid);
    if (cannotStart) {
        why = std::string("cannot run the solution: ") + std::strerror(failed);
        return {};
    }

    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    std::uint64_t user = nanoseconds(usage.ru_utime), system = nanoseconds(usage.ru_stime);
    bool exited = ended.si_code == CLD_EXITED;
    int signal = exited ? 0 : ended.si_status;
    measures["box"] = "none";
    measures["status"] = exited ? "exited" : "signaled";
    if (exited) {
        measures["exit-code"] = std::to_string(ended.si_status);
    } else {
        const char* abbreviation = sigabbrev_np(signal);
        measures["signal"] = std::to_string(signal);
        measures["signal-name"] = abbreviation ? std::string("SIG") + abbreviation : "SIG" + std::to_string(signal);
    }
    std::uint64_t peak = std::uint64_t(usage.ru_maxrss) * 1024;
    const char* limit = limitHit && std::strcmp(limitHit, "stop") != 0 ? limitHit
                        : user + system >= run.cpuTime                 ? "cpu-time"
                        : wall >= run.wallTime                         ? "wall-time"
                        : peak > run.memory                            ? "memory"
                        : signal == SIGXFSZ                            ? "file-size"
                                                                       : "none";
    measures["limit"] = limit;
    measures["cpu-time"] = seconds(user + system);
    measures["cpu-user"] = seconds(user);
    measures["cpu-system"] = seconds(system);
    measures["wall-time"] = seconds(wall);
    measures["memory-peak"] = std::to_string(peak);
    measures["oom-kills"] = "0";
    measures["kept.output.txt"] = keepAnswer(run);
    return measures;
}
