// The programs that execlet_sweep_test runs: a program that leaves processes
// behind in the shapes that the sweep of leftovers has to get right, and a
// harness that runs execlet in a setting made for the case.
//
//     leave KIND MARKER [COUNT]   leave processes running (below), write
//                                 MARKER.pids, then end by SIGSEGV
//     run REPORT WHERE LASTPID -- PROGRAM [ARG ...]
//                                 run PROGRAM (execlet) under a reaper of
//                                 its own (below); write what it saw to
//                                 REPORT
//
// "leave" leaves these, each of which keeps standard output open:
//
//     none       nothing: the program only ends
//     one        a plain child
//     many       a child with COUNT children of its own
//     orphans    COUNT children of the program's own
//     lower      a child whose own child gets the pid COUNT, below its own:
//                the child sets /proc/sys/kernel/ns_last_pid first, as only
//                a process privileged over its pid namespace may
//     heavy      a child that holds COUNT MiB of touched memory, and its own
//                child: tearing that memory down when the child is killed
//                delays the moment the grandchild passes to execlet
//     watch      a child that is looked after, and a child with COUNT
//                watchdogs of its own: each waits for the one looked after
//                to end, then puts a new process in its place and counts
//                that in the file MARKER.count (a native long)
//
// Each leftover, three seconds after the program ended, writes "late\n" to
// standard output and then sleeps for five minutes (a watchdog only
// sleeps). The program waits until every leftover is in place; the
// leftovers learn when it ends through a shared page, not a descriptor,
// for those of a run under `ulimit -n 3` have none to spare. MARKER.pids
// holds the pids of the program, its first leftover and that leftover's
// first child (0 when there is none), as their own pid namespace numbers
// them; it is not written when there is no descriptor to write it with.
//
// "run" forks a reaper, which starts PROGRAM, waits for it and then reaps
// every process that comes to it until none is left. WHERE is
//
//     here        the reaper is a child subreaper (prctl) in this namespace
//     pidns       the reaper is pid 1 of a new pid namespace, with a mount
//                 namespace of its own and the new namespace's /proc
//     hostproc    the reaper is pid 1 of a new pid namespace that still sees
//                 the /proc of this one, where the numbers name other
//                 processes; a bystander (below) runs beside PROGRAM
//
// and LASTPID, when not 0, is written to the new namespace's ns_last_pid
// before PROGRAM is started, so that PROGRAM gets the pid after it. Under
// "hostproc" the numbers are chosen so that this /proc lists, as the
// children of PROGRAM's pid, a process whose pid is the bystander's:
// PROGRAM gets the number that is the harness's pid out here, and the
// bystander the number that is the reaper's. The bystander is no
// descendant of PROGRAM and only sleeps; the reaper ends it once PROGRAM
// has ended. Without the privilege to make a pid namespace the harness
// makes a user namespace too, where it is root.
//
// REPORT gets lines "NAME VALUE": "program-pid" (PROGRAM's pid in its
// namespace), "bystander" ("untouched", "stopped" or "killed SIGNAL"),
// "stragglers" (the processes that came to the reaper after PROGRAM ended:
// zombies PROGRAM left unreaped, or processes it left running). The harness
// exits with PROGRAM's exit status, or 77 with "setup REASON" in REPORT
// when the setting cannot be made here. The reaper, and with it the pid
// namespace, dies with the harness.
//
// Built statically and without the sanitizers, as the test child is: it
// runs under `ulimit -n 3` with no descriptor to load a library with.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int SetupImpossible = 77;

// What the program and its leftovers share, in a page they all inherit.
struct Shared {
    int ended;   // 1 once the program is about to end
    int ready;   // leftovers in place
    int failed;  // 1 once a leftover could not be set up
    pid_t pids[2];
};

Shared* shared = nullptr;

void sleepFor(unsigned seconds)
{
    while ((seconds = sleep(seconds)) > 0)
        ;
}

void writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    writeAll(fd, bytes);
    return close(fd) == 0;
}

void futexWait(int* word, int value)
{
    syscall(SYS_futex, word, FUTEX_WAIT, value, nullptr, nullptr, 0);
}

void futexWakeAll(int* word)
{
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// What a leftover does for the rest of its life.
[[noreturn]] void linger()
{
    __atomic_add_fetch(&shared->ready, 1, __ATOMIC_SEQ_CST);
    futexWakeAll(&shared->ready);
    while (__atomic_load_n(&shared->ended, __ATOMIC_SEQ_CST) == 0)
        futexWait(&shared->ended, 0);
    sleepFor(3);
    writeAll(1, "late\n");
    sleepFor(300);
    _exit(0);
}

// A leftover that cannot be what it was asked to be tells the program.
[[noreturn]] void leftoverFailed(const char* what)
{
    std::fprintf(stderr, "sweep_child: %s: %s\n", what, std::strerror(errno));
    __atomic_store_n(&shared->failed, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&shared->ready, 1, __ATOMIC_SEQ_CST);
    futexWakeAll(&shared->ready);
    _exit(4);
}

// False when a leftover could not be set up.
bool waitUntilReady(int count)
{
    int now;
    while ((now = __atomic_load_n(&shared->ready, __ATOMIC_SEQ_CST)) < count &&
           __atomic_load_n(&shared->failed, __ATOMIC_SEQ_CST) == 0)
        futexWait(&shared->ready, now);
    return __atomic_load_n(&shared->failed, __ATOMIC_SEQ_CST) == 0;
}

// A child that lingers; its pid is noted in pids[slot] unless slot is -1.
void forkLingering(int slot)
{
    pid_t pid = fork();
    if (pid == 0)
        linger();
    if (pid < 0)
        leftoverFailed("cannot fork");
    if (slot >= 0)
        shared->pids[slot] = pid;
}

bool setLastPid(long last)
{
    return writeFile("/proc/sys/kernel/ns_last_pid", std::to_string(last));
}

// A counter in the first bytes of a file of its own, which the test reads
// once every process that counts has gone; null when it cannot be made.
long* counterIn(const std::string& path)
{
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0)
        return nullptr;
    void* counter = ftruncate(file, sizeof(long)) == 0
                        ? mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0)
                        : MAP_FAILED;
    close(file);
    return counter == MAP_FAILED ? nullptr : static_cast<long*>(counter);
}

int leave(const std::string& kind, const std::string& marker, long count)
{
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 4;
    shared = static_cast<Shared*>(page);
    int leftovers = 0;
    if (kind == "none") {
    } else if (kind == "one") {
        forkLingering(0);
        leftovers = 1;
    } else if (kind == "many" || kind == "lower" || kind == "heavy") {
        pid_t first = fork();
        if (first == 0) {
            if (kind == "lower" && !setLastPid(count - 1))
                leftoverFailed("cannot set ns_last_pid");
            if (kind == "heavy" && count > 0) {
                size_t bytes = static_cast<size_t>(count) << 20;
                void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (memory == MAP_FAILED)
                    leftoverFailed("cannot map the memory");
                // Small pages, many of them: huge ones would go in an instant.
                madvise(memory, bytes, MADV_NOHUGEPAGE);
                std::memset(memory, 1, bytes);
            }
            for (long i = 0; i < (kind == "many" ? count : 1); ++i)
                forkLingering(i == 0 ? 1 : -1);
            linger();
        }
        if (first < 0)
            return 4;
        shared->pids[0] = first;
        leftovers = kind == "many" ? static_cast<int>(count) + 1 : 2;
    } else if (kind == "orphans") {
        for (long i = 0; i < count; ++i)
            forkLingering(i == 0 ? 0 : -1);
        leftovers = static_cast<int>(count);
    } else if (kind == "watch") {
        long* replaced = counterIn(marker + ".count");
        int watched[2];
        if (replaced == nullptr || pipe2(watched, O_CLOEXEC) != 0)
            return 4;
        pid_t lookedAfter = fork();
        if (lookedAfter == 0) {
            close(watched[0]);
            linger();
        }
        close(watched[1]);
        pid_t watchdogs = fork();
        if (watchdogs == 0) {
            for (long i = 0; i < count; ++i) {
                pid_t watchdog = fork();
                if (watchdog == 0) {
                    __atomic_add_fetch(&shared->ready, 1, __ATOMIC_SEQ_CST);
                    futexWakeAll(&shared->ready);
                    char byte;
                    while (read(watched[0], &byte, 1) != 0)
                        ;
                    // The one it looks after has gone: put another in its place.
                    if (fork() == 0)
                        linger();
                    __atomic_add_fetch(replaced, 1, __ATOMIC_SEQ_CST);
                    sleepFor(300);
                    _exit(0);
                }
                if (i == 0)
                    shared->pids[1] = watchdog;
            }
            linger();
        }
        if (lookedAfter < 0 || watchdogs < 0)
            return 4;
        close(watched[0]);
        shared->pids[0] = lookedAfter;
        leftovers = static_cast<int>(count) + 2;
    } else {
        std::fprintf(stderr, "sweep_child: no such kind of leftover\n");
        return 4;
    }
    if (!waitUntilReady(leftovers))
        return 4;
    // Best effort: under `ulimit -n 3` there is no descriptor to write with,
    // and the cases run so need no pids.
    writeFile(marker + ".pids", std::to_string(getpid()) + " " + std::to_string(shared->pids[0]) + " " +
                                    std::to_string(shared->pids[1]) + "\n");
    __atomic_store_n(&shared->ended, 1, __ATOMIC_SEQ_CST);
    futexWakeAll(&shared->ended);
    // One byte: the kernel takes that as no core, even where cores go to a
    // handler.
    rlimit core = {1, 1};
    setrlimit(RLIMIT_CORE, &core);
    kill(getpid(), SIGSEGV);
    return 3;
}

// ---------------------------------------------------------------------------
// The harness.

std::string report;

void note(const std::string& name, const std::string& value)
{
    report += name + " " + value + "\n";
}

[[noreturn]] void endReaper(const std::string& path, int status)
{
    writeFile(path, report);
    _exit(status);
}

[[noreturn]] void setupImpossible(const std::string& path, const std::string& reason)
{
    note("setup", reason + ": " + std::strerror(errno));
    endReaper(path, SetupImpossible);
}

// This process's pid and its parent's, as the /proc it sees numbers them.
bool pidsInProc(long* self, long* parent)
{
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[512];
    ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0)
        return false;
    line[got] = '\0';
    const char* nameEnd = std::strrchr(line, ')');
    char state;
    return nameEnd != nullptr && std::sscanf(line, "%ld", self) == 1 &&
           std::sscanf(nameEnd + 1, " %c %ld", &state, parent) == 2;
}

[[noreturn]] void reaper(const std::string& path, const std::string& where, long lastPid, char** program)
{
    // With the harness the whole namespace goes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (where == "here" && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        setupImpossible(path, "no child subreaper");
    if (where == "pidns") {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            setupImpossible(path, "no /proc of the new pid namespace");
    }
    pid_t bystander = 0;
    if (where == "hostproc") {
        long reaperThere = 0, harnessThere = 0;
        if (!pidsInProc(&reaperThere, &harnessThere) || reaperThere == 1)
            setupImpossible(path, "/proc is not the outer namespace's");
        if (!setLastPid(reaperThere - 1))
            setupImpossible(path, "ns_last_pid cannot be set");
        bystander = fork();
        if (bystander == 0) {
            close(1);
            sleepFor(300);
            _exit(0);
        }
        if (bystander != reaperThere)
            setupImpossible(path, "the bystander did not get the number asked for");
        lastPid = harnessThere - 1;
    }
    if (lastPid != 0 && !setLastPid(lastPid))
        setupImpossible(path, "ns_last_pid cannot be set to " + std::to_string(lastPid));
    pid_t child = fork();
    if (child == 0) {
        execv(program[0], program);
        _exit(127);
    }
    if (child < 0)
        setupImpossible(path, "cannot fork");
    note("program-pid", std::to_string(child));
    // Only the program and what it leaves may hold the output.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);

    std::string bystanderFate = "untouched";
    int status = 0;
    for (;;) {
        int word;
        pid_t waited = waitpid(-1, &word, WUNTRACED);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0)
            setupImpossible(path, "the program was lost");
        if (waited == bystander && bystander != 0) {
            if (WIFSTOPPED(word)) {
                bystanderFate = "stopped";
                kill(bystander, SIGCONT);
            } else {
                bystanderFate = "killed " + std::to_string(WIFSIGNALED(word) ? WTERMSIG(word) : -1);
                bystander = 0;
            }
        } else if (waited == child && !WIFSTOPPED(word)) {
            status = WIFEXITED(word) ? WEXITSTATUS(word) : 128 + WTERMSIG(word);
            break;
        }
    }
    if (bystander != 0)
        kill(bystander, SIGKILL);
    note("bystander", bystanderFate);
    long stragglers = 0;
    for (;;) {
        pid_t waited = waitpid(-1, nullptr, 0);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0)
            break;
        if (waited != bystander)
            ++stragglers;
    }
    note("stragglers", std::to_string(stragglers));
    endReaper(path, status);
}

// New namespaces of the given kinds; where this process may not make them,
// in a user namespace of their own too, in which it is root.
bool unshareAsRoot(int kinds)
{
    if (unshare(kinds) == 0)
        return true;
    if (errno != EPERM)
        return false;
    std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    return unshare(CLONE_NEWUSER | kinds) == 0 && writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", "0 " + uid + " 1") && writeFile("/proc/self/gid_map", "0 " + gid + " 1");
}

int run(const std::string& path, const std::string& where, long lastPid, char** program)
{
    if (where == "pidns" || where == "hostproc") {
        if (!unshareAsRoot(CLONE_NEWPID | (where == "pidns" ? CLONE_NEWNS : 0))) {
            note("setup", std::string("no pid namespace of its own: ") + std::strerror(errno));
            writeFile(path, report);
            return SetupImpossible;
        }
    } else if (where != "here") {
        std::fprintf(stderr, "sweep_child: no such place to run in\n");
        return 4;
    }
    pid_t pid = fork();
    if (pid == 0)
        reaper(path, where, lastPid, program);
    if (pid < 0)
        return 4;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
    int word = 0;
    while (waitpid(pid, &word, 0) < 0 && errno == EINTR)
        ;
    return WIFEXITED(word) ? WEXITSTATUS(word) : 128 + WTERMSIG(word);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "leave" && (argc == 4 || argc == 5))
        return leave(argv[2], argv[3], argc == 5 ? std::atol(argv[4]) : 0);
    if (mode == "run" && argc >= 7 && std::strcmp(argv[5], "--") == 0)
        return run(argv[2], argv[3], std::atol(argv[4]), argv + 6);
    std::fprintf(stderr, "sweep_child: unknown request\n");
    return 4;
}
