// execlet: runs one program as a child process, waits until it has ended and
// reports on standard output whether a signal ended it, and which one.
//
//     execlet placeholder program [argument ...]
//
// The placeholder is never read. The program is run by its path exactly as
// given, with no search of PATH, and receives that path as its argument 0 and
// the arguments after it in order. It inherits everything execlet has
// (environment, streams, directory, limits, signal mask, ignored signals)
// except signal 24, which starts at its default action and unblocked.
//
// The exit status tells a judge how the run went: 0 for a normal end whatever
// the exit code, 1 for a run-time error (killed by a signal), 2 for signal 9,
// the signal that ends a program at its hard CPU limit, and 255 (main returns
// -1) when execlet could not run the program or learn how it ended, with one
// "execlet error: " line saying why, or, with no text, when the status word
// reports neither a normal end nor an end by a signal.
//
// The report shares standard output with the program and must follow every
// byte the program wrote, so it is written only after the wait. All texts,
// errors included, go to standard output through writeOut, unbuffered: no
// byte of execlet's waits in a buffer that the child could copy and write a
// second time, and a failed write changes no status.

#include <cstdio>
#include <iterator>

#include "run.h"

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
constexpr int CpuLimitSignal = 24;  // its row names signal 9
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

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        const char usage[] = "execlet error: No program to run; usage: execlet placeholder program [argument ...]\n";
        writeOut(usage, sizeof usage - 1);
        return Failure;
    }
    // The program's vector runs from the path to the null entry that ends ours.
    char* const* program = argv + 2;

    int status = 0;
    if (!runChild(program, &status))
        return Failure;

    if ((status & EndBits) == 0)
        return NormalEnd;
    int signal = status & SignalBits;
    if (signal < 1 || signal > LargestSignal)
        return Failure;

    Status result = RunTimeError;
    const char* prefix = "Run-time error: ";
    if (signal == KillSignal) {
        result = CpuLimitExceeded;
        signal = CpuLimitSignal;
        prefix = "";
    }
    // The report is one line made up first and written with one call.
    char report[64];
    int length = signal < MessageRows ? std::snprintf(report, sizeof report, "%s%s\n", prefix, message[signal])
                                      : std::snprintf(report, sizeof report, "%sSignal %d\n", prefix, signal);
    writeOut(report, static_cast<std::size_t>(length));
    return result;
}
