// Linux: the child is made with fork and becomes the program with execv; the
// parent blocks in waitpid until it has ended.
//
// The child never outlives execlet: a judge that ends a run by killing
// execlet (at its wall-clock limit, or because the program stopped itself)
// ends the program with it. execlet still installs no signal handler; the
// kernel sends the child SIGKILL when its parent has gone. (The kernel drops
// that request when the program is set-user-ID or set-group-ID.)
//
// Nothing the program leaves running outlives the report either: such a
// process would write after it, and would hold the judge's end of standard
// output open, so that a judge reading to the end waits for it. execlet is
// the reaper of the program's orphans, so whatever the program leaves behind
// (in the background, double-forked, in a session or process group of its
// own) becomes execlet's child once its parent has ended; once the program
// has ended, execlet kills its children with SIGKILL, round after round,
// until it has none. The program itself runs as it always did: it is not a
// reaper (fork does not pass that on), its own children live as long as it
// does, and the orphans that end while it runs are reaped as they end, as
// init would.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

// As many processes as one round remembers to wait for. Those beyond are
// killed all the same and listed again, as zombies, in the next round.
constexpr int RoundSize = 1024;
pid_t killed[RoundSize];

// True when pid is a child of execlet's that it has not yet reaped. The
// kernel answers in execlet's own numbering of processes, whatever pid
// namespace the mounted /proc numbers them in, so that execlet never signals
// a process that is not its own.
bool isUnreapedChild(pid_t pid)
{
    siginfo_t info;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Ends every process the program left behind, with SIGKILL, and reaps it.
// The kernel lists execlet's children, the orphans among them, in its
// thread's "children" file; no process is guessed at. Killing a listed pid is
// safe even when that process has ended since: only execlet may reap its
// children, and a child keeps its pid, as a zombie, until it is reaped, so the
// pid cannot have passed to another process in between. A killed process's
// own children pass to execlet before it can be reaped, and are listed in the
// next round; a killed process forks no more, so a leftover that forks in a
// loop is outrun, and the caller's process limit bounds how many there are.
// A stopped process is ended by SIGKILL as well. Without /proc (or on a
// kernel that lists no children) nothing can be found: the leftovers then
// live on, as they did before execlet became their reaper, and pass to the
// next reaper up when execlet ends.
void endLeftovers()
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    for (;;) {
        int list = open(path, O_RDONLY | O_CLOEXEC);
        // Under a judge's descriptor limit that the standard three fill
        // (ulimit -n 3) the list needs one more. execlet never reads its
        // standard input, and the program that shared it has ended, so that
        // descriptor is given up for it.
        if (list < 0 && errno == EMFILE) {
            close(STDIN_FILENO);
            list = open(path, O_RDONLY | O_CLOEXEC);
        }
        if (list < 0)
            return;
        int count = 0;
        long pid = 0;
        char chunk[4096];
        for (;;) {
            ssize_t got = read(list, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            // The pids are decimal numbers, each followed by a blank.
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] >= '0' && chunk[i] <= '9' && pid < 100000000) {
                    pid = pid * 10 + (chunk[i] - '0');
                    continue;
                }
                if (pid > 0 && isUnreapedChild(static_cast<pid_t>(pid)) &&
                    kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
                    if (count < RoundSize)
                        killed[count] = static_cast<pid_t>(pid);
                    ++count;
                }
                pid = 0;
            }
            if (got <= 0)
                break;
        }
        close(list);
        // A round that killed nothing leaves nothing that could still come
        // to execlet. A process execlet may not signal (one that now runs as
        // another user) is neither killed nor waited for.
        if (count == 0)
            return;
        for (int i = 0; i < count && i < RoundSize; ++i) {
            siginfo_t info;
            while (waitid(P_PID, static_cast<id_t>(killed[i]), &info, WEXITED) < 0 && errno == EINTR)
                ;
        }
    }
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
