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
// the signal that ends a program at its hard CPU limit, and 255 when execlet
// could not run the program or learn how it ended, with one "execlet error: "
// line saying why, or, with no text, when the status word reports neither a
// normal end nor an end by a signal.
//
// On Windows a program ends by an exit code, never by a signal: an exception
// status is reported as the signal that the same fault raises on Linux (the
// table beside the signal names), every other code as a normal end. Any
// program can end with any code, so no exit code gives 255: that status says
// execlet itself saw the start fail, which no program can fake.
//
// The report shares standard output with the program and must follow every
// byte the program wrote, so it is written only after the wait, and after
// the launcher has ended whatever the program left running. All texts,
// errors included, go to standard output through writeOut, and a failed
// write changes no status. No byte of execlet's waits in a buffer when the
// child starts: on Linux writeOut is unbuffered, so the fork copies none; on
// Windows the buffer is written out before the child is started.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "run.h"

namespace {

enum Status {
    NormalEnd = 0,
    RunTimeError = 1,
    CpuLimitExceeded = 2,
    // The -1 of a POSIX main as its parent reads it; Windows would hand a
    // parent all 32 bits of -1.
    Failure = 255,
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

// Windows exception statuses by the row of `message` that names the same
// fault on Linux, or by a text of their own where Linux has no such fault:
// the loader's, which end a program before its own code starts. The first
// row that holds the code decides: the row of all error statuses takes every
// one not named before it (fast fail, heap corruption, ...), and the codes
// that language runtimes give their own exceptions are an Abort as well.
struct ExceptionRow {
    std::uint32_t first, last;
    int signal;
    const char* text = nullptr;  // a run-time error of its own text
};
const ExceptionRow exceptions[] = {
    {0xC0000005, 0xC0000006, 11},  // access violation, in-page error
    {0xC00000FD, 0xC00000FD, 11},  // stack overflow
    {0x80000001, 0x80000001, 11},  // guard page
    {0xC000001D, 0xC000001D, 4},   // illegal instruction
    {0xC0000096, 0xC0000096, 4},   // privileged instruction
    {0xC0000094, 0xC0000095, 8},   // integer division by zero, integer overflow
    {0xC000008C, 0xC0000093, 8},   // floating-point faults
    {0x80000002, 0x80000002, 7},   // datatype misalignment
    {0xC0000017, 0xC0000017, 7},   // no memory
    {0x80000003, 0x80000004, 5},   // breakpoint, single step
    {0xC000013A, 0xC000013A, 2},   // ended by Ctrl-C
    // The loader gave up; a program can end with these codes by itself too,
    // so they are run-time errors like the others, never failed starts.
    {0xC0000135, 0xC0000135, 0, "A DLL it needs was not found"},
    {0xC0000138, 0xC0000138, 0, "An ordinal it needs is missing from a DLL"},
    {0xC0000139, 0xC0000139, 0, "An entry point it needs is missing from a DLL"},
    {0xC0000142, 0xC0000142, 0, "A DLL it needs failed to initialise"},
    {0xC000026B, 0xC000026B, 0, "A DLL it needs failed to initialise"},
    {0xC000007B, 0xC000007B, 0, "It or a DLL it needs is no image for this machine"},
    {0xC0000145, 0xC0000145, 0, "It failed to initialise"},
    {0xC0150002, 0xC0150002, 0, "Its side-by-side configuration is wrong"},
    {0xC0000000, 0xCFFFFFFF, 6},
    {0xE0000000, 0xEFFFFFFF, 6},   // raised by a language runtime (C++, .NET, ...)
};

#ifdef _WIN32
constexpr bool DoubleBackslash = false;
#else
constexpr bool DoubleBackslash = true;
#endif

// An error line is gathered here and written with one call when it fits, so
// that a reader gets it in one piece; a longer one goes out in parts.
char line[4096];
std::size_t lineLength = 0;

void put(char byte)
{
    if (lineLength == sizeof line) {
        writeOut(line, lineLength);
        lineLength = 0;
    }
    line[lineLength++] = byte;
}

void put(const char* text)
{
    while (*text)
        put(*text++);
}

// A path may hold any byte but the null. Control bytes are shown escaped, so
// that the error stays one line and shows what the path holds: \n, \t and \r
// by name, the others and DEL as \x and two hex digits. On Linux the
// backslash is doubled, so every escape reads back one way; on Windows it is
// the separator of every path, and no file name there holds a control byte,
// so it is shown as it is. Other bytes, UTF-8 among them, are shown as they
// are.
void putPath(const char* path)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(path); *at; ++at) {
        unsigned char byte = *at;
        if (byte == '\\' && DoubleBackslash) {
            put("\\\\");
        } else if (byte == '\n') {
            put("\\n");
        } else if (byte == '\t') {
            put("\\t");
        } else if (byte == '\r') {
            put("\\r");
        } else if (byte < 0x20 || byte == 0x7F) {
            put("\\x");
            put(hex[byte >> 4]);
            put(hex[byte & 0xF]);
        } else {
            put(static_cast<char>(byte));
        }
    }
}

}  // namespace

void reportFailure(const char* what, const char* path, const char* reason)
{
    put("execlet error: ");
    put(what);
    put(" ");
    putPath(path);
    put(": ");
    put(reason);
    put('\n');
    writeOut(line, lineLength);
    lineLength = 0;
}

void reportUsage()
{
    const char usage[] = "execlet error: No program to run; usage: execlet placeholder program [argument ...]\n";
    writeOut(usage, sizeof usage - 1);
}

Ending endingOfExitCode(std::uint32_t exitCode)
{
    for (const ExceptionRow& row : exceptions)
        if (exitCode >= row.first && exitCode <= row.last)
            return {row.signal, row.text};
    return {};
}

int main(int argc, char* argv[])
{
    if (argc < 3) {
        reportUsage();
        return Failure;
    }
    // The program's vector runs from the path to the null entry that ends ours.
    char* const* program = argv + 2;

    Ending end;
    if (!runChild(program, &end))
        return Failure;

    Status result = RunTimeError;
    const char* prefix = "Run-time error: ";
    const char* text = end.error;
    int signal = 0;
    if (!text) {
        if ((end.status & EndBits) == 0)
            return NormalEnd;
        signal = end.status & SignalBits;
        if (signal < 1 || signal > LargestSignal)
            return Failure;
        if (signal == KillSignal) {
            result = CpuLimitExceeded;
            signal = CpuLimitSignal;
            prefix = "";
        }
        if (signal < MessageRows)
            text = message[signal];
    }
    // The report is one line made up first and written with one call.
    char report[128];
    int length = text ? std::snprintf(report, sizeof report, "%s%s\n", prefix, text)
                      : std::snprintf(report, sizeof report, "%sSignal %d\n", prefix, signal);
    writeOut(report, static_cast<std::size_t>(length));
    return result;
}
