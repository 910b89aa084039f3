// Linux: the child is made with fork and becomes the program with execv; the
// parent blocks in waitpid until it has ended.
//
// The child never outlives execlet: a judge that ends a run by killing
// execlet (at its wall-clock limit, or because the program stopped itself)
// ends the program with it. execlet still installs no signal handler; the
// kernel sends the child SIGKILL when its parent has gone. (The kernel drops
// that request when the program is set-user-ID or set-group-ID.)

#include <cerrno>
#include <csignal>
#include <cstring>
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

// The wait, retried when a signal interrupts it. False when it failed: the
// status word was then never filled and must not be decoded.
bool waitFor(pid_t child, int* status)
{
    pid_t waited;
    do
        waited = waitpid(child, status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == child;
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

bool runChild(char* const* program, int* status)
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

    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0)
        becomeProgram(program, parent, callerIgnoresChildren, execError);
    if (child < 0) {
        const char cannotFork[] = "execlet error: Cannot fork!\n";
        writeOut(cannotFork, sizeof cannotFork - 1);
        return false;
    }

    bool waited = waitFor(child, status);
    int waitError = errno;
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
