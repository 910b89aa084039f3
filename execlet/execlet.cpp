// execlet: runs one program as a child process, waits until it has ended and
// reports on standard output whether a signal ended it, and which one.
//
//     execlet placeholder program [argument ...]
//
// The placeholder is never read. The program is run by its path exactly as
// given, with no search of PATH, and receives that path as its argument 0 and
// the arguments after it in order. It inherits everything execlet has
// (environment, streams, directory, limits, signal mask, ignored signals)
// except signal 24, which starts at its default action.
//
// The exit status tells a judge how the run went: 0 for a normal end whatever
// the exit code, 1 for a run-time error (killed by a signal), 2 for signal 9,
// the signal that ends a program at its hard CPU limit, and 255 (main returns
// -1) when execlet could not run the program or learn how it ended, with one
// "execlet error: " line saying why, or, with no text, when the status word
// reports neither a normal end nor an end by a signal.
//
// The report shares standard output with the program and must follow every
// byte the program wrote. So nothing is written before the fork (a byte left in
// the buffer would be copied into the child and come out twice) and the report
// is written only after the wait. All texts, errors included, go to standard
// output.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum Status {
    NormalEnd = 0,
    RunTimeError = 1,
    CpuLimitExceeded = 2,
    Failure = -1,  // a waiting parent reads 255
};

// Signals are taken by number exactly as the wait reports them, never by the
// host's names for them.
constexpr int KillSignal = 9;       // how the CPU limit ends a program
constexpr int CpuLimitSignal = 24;  // its row names signal 9; reset in the child
constexpr int MessageRows = 32;     // from this number on a signal is printed as a number
constexpr int LargestSignal = 126;  // 0 and 127 in the signal bits are no end by a signal

// The wait status word: the low byte is zero for a normal end, and its low
// seven bits hold the signal that ended the child. The exit code and the
// core-dump bit are never read.
constexpr int EndBits = 0xFF;
constexpr int SignalBits = 0x7F;

const char* const message[] = {
    "",
    "Hangup",
    "Interrupt",
    "Quit",
    "Illegal instruction",
    "Trace trap",
    "Abort",
    "Bus error",
    "Floating-point exception",
    "Kill",
    "USR1",
    "Segmentation fault",
    "USR2",
    "Broken pipe",
    "Alarm",
    "Terminate",
    "Stack fault",
    "Child status has changed",
    "Continue",
    "Stop",
    "Keyboard stop",
    "Background read from tty",
    "Background write to tty",
    "Urgent condition on socket",
    "CPU limit exceeded",
    "File size limit exceeded",
    "Virtual alarm clock",
    "Profiling alarm clock",
    "Window size change",
    "I/O now possible",
    "Power failure restart",
    "Bad system call",
};
static_assert(std::size(message) == MessageRows);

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

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::printf("execlet error: No program to run; usage: execlet placeholder program [argument ...]\n");
        return Failure;
    }
    // The program's vector runs from the path to the null entry that ends ours.
    char* const* program = argv + 2;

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
        return Failure;
    }

    pid_t child = fork();
    if (child < 0) {
        std::printf("execlet error: Cannot fork!\n");
        return Failure;
    }
    if (child == 0) {
        if (callerIgnoresChildren)
            std::signal(SIGCHLD, SIG_IGN);
        std::signal(CpuLimitSignal, SIG_DFL);
        execv(program[0], program);
        int error = errno;
        ssize_t sent = write(execFailure[1], &error, sizeof error);
        (void)sent;  // nothing more can be done from here
        _exit(Failure);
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

    int status = 0;
    bool waited = waitFor(child, &status);
    if (got == sizeof execError) {
        std::printf("execlet error: Cannot execute %s: %s\n", program[0], std::strerror(execError));
        return Failure;
    }
    if (!waited) {
        std::printf("execlet error: Cannot wait for %s: %s\n", program[0], std::strerror(errno));
        return Failure;
    }

    if ((status & EndBits) == 0)
        return NormalEnd;
    int signal = status & SignalBits;
    if (signal < 1 || signal > LargestSignal)
        return Failure;

    Status result = RunTimeError;
    if (signal == KillSignal) {
        result = CpuLimitExceeded;
        signal = CpuLimitSignal;
    } else {
        std::printf("Run-time error: ");
    }
    if (signal < MessageRows)
        std::printf("%s\n", message[signal]);
    else
        std::printf("Signal %d\n", signal);
    return result;
}
