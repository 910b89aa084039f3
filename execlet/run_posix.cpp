// Linux: the child is made with fork and becomes the program with execv; the
// parent blocks in waitpid until it has ended.
//
// A judge that ends a run by killing execlet (at its wall-clock limit, or
// because the program stopped itself) ends the program with it: execlet
// still installs no signal handler; the kernel sends the child SIGKILL when
// its parent has gone. That request belongs to the program, which can clear
// it (prctl(PR_SET_PDEATHSIG, 0)), and the kernel drops it when the program
// is a set-user-ID or set-group-ID file; nor does it reach what the program
// started. A judge that must be sure runs each run in a cgroup of its own.
//
// Nothing the program leaves running outlives the report: such a process
// would write after it, and would hold the judge's end of standard output
// open, so that a judge reading to the end waits for it. execlet is the
// reaper of the program's orphans, so whatever the program leaves behind (in
// the background, double-forked, in a session or process group of its own)
// becomes execlet's child once its parent has ended, and is found in the
// process tree under execlet; once the program has ended, execlet stops,
// kills and reaps all of it (endLeftovers). The program itself runs as it
// always did: it is not a reaper (fork does not pass that on), its own
// children live as long as it does, and the orphans that end while it runs
// are reaped as they end, as init would.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"

namespace {

// A program must be able to end at its soft CPU limit, whatever disposition
// or mask the caller left for this signal.
constexpr int CpuLimitSignal = 24;
constexpr int NotStarted = 255;  // the child's status when execv returned

// In the child, between fork and execv. Everything else the program inherits
// from the caller unchanged: its mask but for signal 24, its ignored signals.
[[noreturn]] void becomeProgram(char* const* program, pid_t parent, bool callerIgnoresChildren,
                                volatile int* execError)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // execlet may have gone before the line above took hold; nobody would
    // then end this process or wait for it.
    if (getppid() != parent)
        _exit(NotStarted);
    if (callerIgnoresChildren)
        std::signal(SIGCHLD, SIG_IGN);
    std::signal(CpuLimitSignal, SIG_DFL);
    sigset_t cpuLimit;
    sigemptyset(&cpuLimit);
    sigaddset(&cpuLimit, CpuLimitSignal);
    sigprocmask(SIG_UNBLOCK, &cpuLimit, nullptr);
    execv(program[0], program);
    *execError = errno;
    _exit(NotStarted);
}

// The wait, retried when a signal interrupts it. Orphans the program left
// that end meanwhile are reaped on the way, so that none lingers as a zombie
// and counts against the caller's process limit. False when it failed: the
// status word was then never filled and must not be decoded.
bool waitFor(pid_t child, int* status)
{
    for (;;) {
        int word = 0;
        pid_t waited = waitpid(-1, &word, 0);
        if (waited == child) {
            *status = word;
            return true;
        }
        if (waited < 0 && errno != EINTR)
            return false;
    }
}

// The sweep of what the program left behind. Its memory is fixed: two bits
// per possible pid (the kernel's largest pid_max, 2^22) mark the processes
// the sweep has met, and two buffers take what it reads from /proc. All of
// it lies outside the stack, which a judge may keep small, and none of it is
// touched when the program left nothing: then the sweep reads one short
// file and ends.
constexpr pid_t PidLimit = pid_t{1} << 22;
constexpr int WordBits = 64;
std::uint64_t met[PidLimit / WordBits];
std::uint64_t metInThisWalk[PidLimit / WordBits];
pid_t highestMet = 0;
char readBuffer[4096];
alignas(8) char taskBuffer[4096];
pid_t self = 0;

bool isSet(const std::uint64_t* bits, pid_t pid)
{
    return pid > 0 && pid < PidLimit && (bits[pid / WordBits] >> (pid % WordBits) & 1) != 0;
}

void set(std::uint64_t* bits, pid_t pid, bool on)
{
    std::uint64_t bit = std::uint64_t{1} << (pid % WordBits);
    bits[pid / WordBits] = on ? bits[pid / WordBits] | bit : bits[pid / WordBits] & ~bit;
}

bool isMet(pid_t pid)
{
    return isSet(met, pid);
}

void setMet(pid_t pid, bool on)
{
    set(met, pid, on);
    if (on && pid > highestMet)
        highestMet = pid;
}

// Opens a file of /proc for reading. A judge's descriptor limit may leave
// execlet none of its own (ulimit -n 0, or 3 with the standard three open):
// the program has ended, so execlet first raises its own soft limit to the
// hard one, then gives up standard input, which it never reads and which the
// program no longer shares. One descriptor is enough for the whole sweep,
// and descriptor 0 is free then: when even that lies beyond the limit, the
// hard limit is 0, and execlet raises both to 1. Only a process with
// CAP_SYS_RESOURCE in the initial user namespace may raise its hard limit
// (root outside a container, as a rule); any other gets EPERM, changes
// nothing and finds nothing. The limits are execlet's own: the leftovers
// keep theirs.
int openProc(const char* path, int flags)
{
    int fd = open(path, flags | O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EMFILE)
        return fd;
    rlimit descriptors;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
        fd = open(path, flags | O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EMFILE)
            return fd;
    }
    close(STDIN_FILENO);
    fd = open(path, flags | O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EMFILE)
        return fd;
    rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NOFILE, &one) != 0)
        return -1;
    return open(path, flags | O_RDONLY | O_CLOEXEC);
}

// Appends the decimal digits of number to text; returns the new end.
char* putNumber(char* text, long number)
{
    char digits[24];
    int count = 0;
    do
        digits[count++] = static_cast<char>('0' + number % 10);
    while ((number /= 10) > 0);
    while (count > 0)
        *text++ = digits[--count];
    return text;
}

// "/proc/PID/NAME" or, with a task, "/proc/PID/task/TASK/NAME".
void procPath(char* path, pid_t pid, pid_t task, const char* name)
{
    char* at = putNumber(std::strcpy(path, "/proc/") + 6, pid);
    if (task != 0)
        at = putNumber(std::strcpy(at, "/task/") + 6, task);
    *at++ = '/';
    std::strcpy(at, name);
}

// The start of a file of /proc in readBuffer, ended by a null; its length,
// or -1 when it cannot be read.
ssize_t readStart(const char* path)
{
    int file = openProc(path, 0);
    if (file < 0)
        return -1;
    ssize_t got;
    do
        got = read(file, readBuffer, sizeof readBuffer - 1);
    while (got < 0 && errno == EINTR);
    close(file);
    readBuffer[got > 0 ? got : 0] = '\0';
    return got;
}

// Calls visit with each pid of a "children" file, however long the list.
// The pids are decimal numbers, each followed by a blank. False when the
// file cannot be read.
template <typename Visit>
bool forEachChild(const char* path, Visit visit)
{
    int list = openProc(path, 0);
    if (list < 0)
        return false;
    long pid = 0;
    for (;;) {
        ssize_t got = read(list, readBuffer, sizeof readBuffer);
        if (got < 0 && errno == EINTR)
            continue;
        for (ssize_t i = 0; i < got; ++i) {
            // A number too large to be a pid stays too large to its end.
            if (readBuffer[i] >= '0' && readBuffer[i] <= '9') {
                if (pid < PidLimit)
                    pid = pid * 10 + (readBuffer[i] - '0');
                continue;
            }
            if (pid > 0 && pid < PidLimit)
                visit(static_cast<pid_t>(pid));
            pid = 0;
        }
        // A read that left room for another pid took the rest of the list.
        if (got <= 0 || got < static_cast<ssize_t>(sizeof readBuffer) - 16) {
            if (pid > 0 && pid < PidLimit)
                visit(static_cast<pid_t>(pid));
            break;
        }
    }
    close(list);
    return true;
}

// Calls visit with each child of process pid, of each of its threads (a
// thread's children are listed in its own file). The thread list is read a
// buffer at a time and closed before the children files are opened; most
// processes have one thread, and need no list.
template <typename Visit>
void forEachChildOf(pid_t pid, long threads, Visit visit)
{
    char path[64];
    if (threads == 1) {
        procPath(path, pid, pid, "children");
        forEachChild(path, visit);
        return;
    }
    procPath(path, pid, 0, "task");
    off_t resume = 0;
    for (;;) {
        int tasks = openProc(path, O_DIRECTORY);
        if (tasks < 0)
            return;
        ssize_t got = lseek(tasks, resume, SEEK_SET) < 0 ? -1 : getdents64(tasks, taskBuffer, sizeof taskBuffer);
        close(tasks);
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(taskBuffer + at);
            at += entry->d_reclen;
            resume = entry->d_off;
            long task = std::strtol(entry->d_name, nullptr, 10);
            if (task <= 0)
                continue;
            char children[64];
            procPath(children, pid, static_cast<pid_t>(task), "children");
            forEachChild(children, visit);
        }
    }
}

// What the sweep needs to know of a process it met before: whether it is
// still the program's, and how many threads it has.
struct Process {
    bool ours;
    long threads;
};

// The fields of /proc/PID/stat the sweep reads, numbered as proc(5) numbers
// them: "PID (NAME) STATE PPID ...". The thread count comes right after the
// nice value, which is 1 under `nice -n 1`: taken for it, a process of many
// threads would pass for one of a single thread, and the children of its
// other threads would go unseen.
constexpr int StateField = 3;
constexpr int ParentField = 4;
constexpr int ThreadsField = 20;

struct Stat {
    pid_t parent;
    long threads;  // 0 when it cannot be read: then every thread is walked
};

// The start of field `wanted` of a stat line whose field 3 starts at `at`;
// null when the line ends before it. Each blank starts the next field.
const char* statField(const char* at, int wanted)
{
    for (int field = StateField; field < wanted && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr)
            ++at;
    }
    return at;
}

// The fields of a stat line that the sweep reads. The name may hold any
// byte, blanks and parentheses among them, but no null, and every field
// after it is a number or the one-letter state: so the fields start after
// the last ')'. False when the line ends before the parent.
bool parseStat(const char* line, Stat* stat)
{
    const char* nameEnd = std::strrchr(line, ')');
    if (nameEnd == nullptr || nameEnd[1] != ' ')
        return false;
    const char* parent = statField(nameEnd + 2, ParentField);
    if (parent == nullptr)
        return false;
    const char* threads = statField(nameEnd + 2, ThreadsField);
    stat->parent = static_cast<pid_t>(std::strtol(parent, nullptr, 10));
    stat->threads = threads == nullptr ? 0 : std::strtol(threads, nullptr, 10);
    return true;
}

// A process met before is still the program's while its parent is execlet or
// a process met before. One that has gone is forgotten, and so is a pid that
// a parent in the program's tree reaped and another process took since: it
// is never signalled.
Process examine(pid_t pid)
{
    char path[64];
    procPath(path, pid, 0, "stat");
    if (readStart(path) < 0) {
        if (errno == ENOENT || errno == ESRCH)
            setMet(pid, false);
        return {false, 0};
    }
    Stat stat;
    if (!parseStat(readBuffer, &stat))
        return {false, 0};
    if (stat.parent != self && !isMet(stat.parent)) {
        setMet(pid, false);
        return {false, 0};
    }
    return {true, stat.threads};
}

// /proc may belong to another pid namespace than execlet (a container's
// /proc of the host), where the same number names another process. The
// sweep runs only where /proc numbers processes as execlet does: its status
// there shows execlet's own pid, and lists it in that one namespace (kernels
// before 4.1 list no namespaces).
bool procNumbersAsWeDo()
{
    if (readStart("/proc/self/status") < 0)
        return false;
    const char* pid = std::strstr(readBuffer, "\nPid:");
    if (pid == nullptr || std::strtol(pid + 5, nullptr, 10) != self)
        return false;
    const char* namespaces = std::strstr(readBuffer, "\nNSpid:");
    if (namespaces == nullptr)
        return true;
    char* end = nullptr;
    std::strtol(namespaces + 7, &end, 10);
    return *end == '\n' || *end == '\0';
}

// Sends signal to each process of the program's tree the sweep has not met
// before, and marks it as met. The tree is walked from execlet's children
// through every process met so far. A process met in this walk was listed
// as a child of the tree a moment ago, and its main thread's children are
// read at once; one met in an earlier walk is examined first, and the
// children of all its threads are read. True when the walk met a process
// for the first time.
bool walk(int signal)
{
    bool metNew = false;
    std::memset(metInThisWalk, 0, (highestMet / WordBits + 1) * sizeof *metInThisWalk);
    auto meet = [&](pid_t child) {
        if (isMet(child))
            return;
        setMet(child, true);
        set(metInThisWalk, child, true);
        kill(child, signal);
        metNew = true;
    };
    forEachChildOf(self, 1, meet);
    for (pid_t word = 0; word <= highestMet / WordBits; ++word) {
        for (int bit = 0; bit < WordBits && met[word] >> bit != 0; ++bit) {
            pid_t pid = word * WordBits + bit;
            if (!isMet(pid))
                continue;
            if (isSet(metInThisWalk, pid)) {
                forEachChildOf(pid, 1, meet);
                continue;
            }
            Process process = examine(pid);
            if (process.ours)
                forEachChildOf(pid, process.threads, meet);
        }
    }
    return metNew;
}

// Sends SIGKILL to every process met. The last walk found each of them still
// the program's, and stopped or ended: none can have been reaped since, for
// its parent is stopped too, or is execlet, so each pid still names it.
void killAllMet()
{
    for (pid_t word = 0; word <= highestMet / WordBits; ++word)
        for (int bit = 0; bit < WordBits && met[word] >> bit != 0; ++bit) {
            pid_t pid = word * WordBits + bit;
            if (isMet(pid))
                kill(pid, SIGKILL);
        }
}

// Waits for every killed process as it becomes execlet's child: a killed
// process's children pass to execlet before it can be reaped, so the list is
// read again until it holds none of them. Only execlet reaps its children,
// so a pid in its list is its own child until then. A process execlet may not
// signal (one that now runs as another user) is not waited for.
void reapAllMet()
{
    char path[64];
    procPath(path, self, self, "children");
    for (bool reaped = true; reaped;) {
        reaped = false;
        forEachChild(path, [&](pid_t child) {
            if (!isMet(child) || kill(child, SIGKILL) != 0)
                return;
            siginfo_t info;
            while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED) < 0 && errno == EINTR)
                ;
            reaped = true;
        });
    }
}

// Ends every process the program left behind, and reaps it. The kernel lists
// execlet's children, the orphans among them, in its thread's "children"
// file, and each process's children in its own; no process is guessed at.
//
// Killing the leftovers as they are found does not end a fork bomb under a
// process limit: each process reaped frees a slot that another forks into.
// So the sweep first stops the whole tree with SIGSTOP, walking it again
// until a walk meets no new process: a stopped process neither forks nor
// ends, and keeps its slot. A fork already under way when the stop came may
// still add a child; the next walk meets it. Then every process met gets
// SIGKILL, a walk more kills any child such a fork added since, and only
// then is anything reaped. Without /proc (or on a kernel that lists no
// children, or with no descriptor to open one) nothing can be found: the
// leftovers then live on, and pass to the next reaper up when execlet ends.
void endLeftovers()
{
    self = getpid();
    char path[64];
    procPath(path, self, self, "children");
    bool any = false;
    if (!forEachChild(path, [&](pid_t) { any = true; }) || !any || !procNumbersAsWeDo())
        return;
    while (walk(SIGSTOP))
        ;
    killAllMet();
    while (walk(SIGKILL))
        ;
    reapAllMet();
}

// Until standard output can take more. False when it never will: the reader
// has gone or the descriptor is no longer usable. A reader that is there but
// never reads holds execlet here, as it would a blocking write; a judge ends
// that with its wall-clock limit, and by then the child has already ended.
bool waitUntilWritable()
{
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    int ready;
    do
        ready = poll(&out, 1, -1);
    while (ready < 0 && errno == EINTR);
    return ready == 1 && (out.revents & POLLOUT) != 0;
}

}  // namespace

void writeOut(const char* text, std::size_t length)
{
    // A full disk, a file at the caller's size limit or a reader that has
    // gone fails the write instead of killing execlet, so its status stands.
    // Only execlet's own writes come here, all after the fork: the child kept
    // the caller's dispositions.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written > 0) {
            text += written;
            length -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The program may have left the descriptor it shares with
            // execlet non-blocking, and full.
            if (!waitUntilWritable())
                return;
        } else {
            return;
        }
    }
}

bool runChild(char* const* program, Ending* end)
{
    // A caller that ignores SIGCHLD would have the kernel reap the child
    // unseen, and the wait would fail without a status. Take the default for
    // execlet itself; the program still gets the caller's disposition.
    bool callerIgnoresChildren = std::signal(SIGCHLD, SIG_DFL) == SIG_IGN;

    // A failed execv leaves its errno in this page, shared with the child
    // until execv replaces it: so "could not be started" is never mistaken
    // for a program that ran and exited with 255. A page and not a pipe, so
    // that a caller who left room for the three standard descriptors alone
    // can still run a program.
    void* page = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        reportFailure("Cannot map memory for", program[0], std::strerror(errno));
        return false;
    }
    volatile int* execError = static_cast<int*>(page);
    *execError = 0;

    // Fails only on a kernel too old to know it: the leftovers then pass to
    // init, as before, and there are none to find.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0)
        becomeProgram(program, parent, callerIgnoresChildren, execError);
    if (child < 0) {
        const char cannotFork[] = "execlet error: Cannot fork!\n";
        writeOut(cannotFork, sizeof cannotFork - 1);
        return false;
    }

    bool waited = waitFor(child, &end->status);
    int waitError = errno;
    // Before any report. When the wait failed, the program itself is among
    // the children ended here, as it would be when execlet ends.
    endLeftovers();
    int error = *execError;
    munmap(page, sizeof(int));
    if (error != 0) {
        // execv says "no such file" also for a file that is there when the
        // interpreter named in its first line, or the loader named in its
        // header, is not.
        bool fileIsThere = error == ENOENT && access(program[0], F_OK) == 0;
        reportFailure("Cannot execute", program[0], fileIsThere ? "its interpreter was not found" : std::strerror(error));
        return false;
    }
    if (!waited) {
        reportFailure("Cannot wait for", program[0], std::strerror(waitError));
        return false;
    }
    return true;
}
