// Linux: the child is made with fork and becomes the program with execv; the
// parent blocks in waitpid until it has ended.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"

namespace {

// A program must be able to end at its soft CPU limit, whatever disposition
// the caller left for this signal.
constexpr int CpuLimitSignal = 24;
constexpr int NotStarted = 255;  // the child's status when execv returned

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

}  // namespace

bool runChild(char* const* program, int* status)
{
    // A caller that ignores SIGCHLD would have the kernel reap the child
    // unseen, and the wait would fail without a status. Take the default for
    // execlet itself; the program still gets the caller's disposition.
    bool callerIgnoresChildren = std::signal(SIGCHLD, SIG_DFL) == SIG_IGN;

    // A failed execv sends its errno through this pipe, a successful one
    // closes it unwritten: so "could not be started" is never mistaken for a
    // program that ran and exited with 255.
    int execFailure[2];
    if (pipe2(execFailure, O_CLOEXEC) != 0) {
        std::printf("execlet error: Cannot create a pipe for %s: %s\n", program[0], std::strerror(errno));
        return false;
    }

    pid_t child = fork();
    if (child < 0) {
        std::printf("execlet error: Cannot fork!\n");
        return false;
    }
    if (child == 0) {
        if (callerIgnoresChildren)
            std::signal(SIGCHLD, SIG_IGN);
        std::signal(CpuLimitSignal, SIG_DFL);
        execv(program[0], program);
        int error = errno;
        ssize_t sent = write(execFailure[1], &error, sizeof error);
        (void)sent;  // nothing more can be done from here
        _exit(NotStarted);
    }

    // From here on only execlet's own report is written: a reader of standard
    // output that has gone must not turn the status into a death by SIGPIPE.
    // The child has its own copy of the caller's disposition already.
    std::signal(SIGPIPE, SIG_IGN);

    close(execFailure[1]);
    int execError = 0;
    ssize_t got;
    do
        got = read(execFailure[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    close(execFailure[0]);

    bool waited = waitFor(child, status);
    if (got == sizeof execError) {
        std::printf("execlet error: Cannot execute %s: %s\n", program[0], std::strerror(execError));
        return false;
    }
    if (!waited) {
        std::printf("execlet error: Cannot wait for %s: %s\n", program[0], std::strerror(errno));
        return false;
    }
    return true;
}
