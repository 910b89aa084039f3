// Windows: the program is started with CreateProcess and waited for; its exit
// code becomes the wait status word that execlet.cpp decodes. Everything the
// program receives comes through one command line, which its C runtime splits
// back into argv, so the line is written by the rules of that splitting.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "run.h"

namespace {

// The longest command line CreateProcess takes, its terminating null included.
constexpr size_t CommandLineSize = 32767;
char commandLine[CommandLineSize];
char withExe[CommandLineSize];

// Errors of starting a program, in the words Linux uses for the same failure.
struct Reason {
    DWORD code;
    const char* text;
};
const Reason startErrors[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_NAME, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_SHARING_VIOLATION, "Text file busy"},
    {ERROR_BAD_EXE_FORMAT, "Exec format error"},
    {ERROR_BAD_FORMAT, "Exec format error"},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, "Exec format error"},
    {ERROR_INVALID_EXE_SIGNATURE, "Exec format error"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
};

// Exit codes of a program that never ran: the loader gave up before its
// code started, which is a failed start, not a run-time error.
const Reason neverRan[] = {
    {0xC0000135, "A DLL it needs was not found"},
    {0xC0000138, "An ordinal it needs is missing from a DLL"},
    {0xC0000139, "An entry point it needs is missing from a DLL"},
    {0xC0000142, "A DLL it needs failed to initialise"},
    {0xC000026B, "A DLL it needs failed to initialise"},
    {0xC000007B, "It or a DLL it needs is no image for this machine"},
    {0xC0000145, "It failed to initialise"},
    {0xC0150002, "Its side-by-side configuration is wrong"},
};

const char* reasonFor(const Reason* table, size_t rows, DWORD code)
{
    for (size_t i = 0; i < rows; ++i)
        if (table[i].code == code)
            return table[i].text;
    return nullptr;
}

// Why CreateProcess could not start the file at found. A directory, and a
// file that is there but is no program, are told by their own reasons even
// where the system reports them by another code (wine: an invalid handle, a
// file not found).
void cannotExecute(const char* path, const char* found, DWORD error)
{
    DWORD attributes = GetFileAttributesA(found);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        error = ERROR_ACCESS_DENIED;
    else if (attributes != INVALID_FILE_ATTRIBUTES && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        error = ERROR_BAD_EXE_FORMAT;
    const char* reason = reasonFor(startErrors, std::size(startErrors), error);
    char number[32];
    if (!reason) {
        std::snprintf(number, sizeof number, "Windows error %lu", error);
        reason = number;
    }
    reportFailure("Cannot execute", path, reason);
}

bool missing(const char* path)
{
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path exactly as given; when nothing has that name, the same name with
// ".exe" added, if that names a file. Nothing else is searched.
const char* findProgram(const char* path)
{
    size_t length = std::strlen(path);
    if (!missing(path) || length + sizeof ".exe" > sizeof withExe)
        return path;
    std::memcpy(withExe, path, length);
    std::memcpy(withExe + length, ".exe", sizeof ".exe");
    return missing(withExe) ? path : withExe;
}

// Appends one argument as the C runtime reads it back: quoted only when empty
// or holding a blank, line end or quote. Inside quotes a quote is \" and a run
// of backslashes is doubled only where a quote follows it, the closing one
// included. False when the line would not fit.
bool appendArgument(size_t& used, const char* argument)
{
    auto put = [&](char c) {
        if (used + 1 >= CommandLineSize)
            return false;
        commandLine[used++] = c;
        return true;
    };
    if (used > 0 && !put(' '))
        return false;
    bool quoted = *argument == '\0' || std::strpbrk(argument, " \t\r\n\"") != nullptr;
    if (!quoted) {
        for (const char* c = argument; *c; ++c)
            if (!put(*c))
                return false;
        return true;
    }
    if (!put('"'))
        return false;
    for (const char* c = argument;; ++c) {
        size_t backslashes = 0;
        while (*c == '\\')
            ++backslashes, ++c;
        bool beforeQuote = *c == '"' || *c == '\0';
        for (size_t i = 0; i < (beforeQuote ? 2 * backslashes : backslashes); ++i)
            if (!put('\\'))
                return false;
        if (*c == '\0')
            break;
        if ((*c == '"' && !put('\\')) || !put(*c))
            return false;
    }
    return put('"');
}

// The standard handles go to the program as they are, so they must be
// handles it inherits; the call fails harmlessly on a closed one.
HANDLE inherited(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

}  // namespace

// Through the C runtime's text stream, which turns each line feed into the
// CR LF of Windows text. A failed write has nowhere to be reported.
void writeOut(const char* text, std::size_t length)
{
    std::fwrite(text, 1, length, stdout);
}

bool runChild(char* const* program, int* status)
{
    const char* given = program[0];
    const char* found = findProgram(given);

    size_t used = 0;
    bool fits = appendArgument(used, found);
    for (char* const* argument = program + 1; fits && *argument; ++argument)
        fits = appendArgument(used, *argument);
    if (!fits) {
        reportFailure("Cannot execute", given, "Argument list too long");
        return false;
    }
    commandLine[used] = '\0';

    // A crash must end the program at once with its exception status, never
    // wait on a dialog: the program inherits this error mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The program writes straight to the shared handle: anything still in our
    // buffer would come out after its output.
    std::fflush(stdout);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inherited(STD_INPUT_HANDLE);
    startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
    startup.hStdError = inherited(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    if (!CreateProcessA(found, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        cannotExecute(given, found, GetLastError());
        return false;
    }
    CloseHandle(child.hThread);

    DWORD exitCode = 0;
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0
        || !GetExitCodeProcess(child.hProcess, &exitCode)) {
        DWORD error = GetLastError();
        char reason[32];
        std::snprintf(reason, sizeof reason, "Windows error %lu", error);
        reportFailure("Cannot wait for", given, reason);
        return false;
    }
    CloseHandle(child.hProcess);

    const char* notStarted = reasonFor(neverRan, std::size(neverRan), exitCode);
    if (notStarted) {
        reportFailure("Cannot execute", given, notStarted);
        return false;
    }
    // The status word as Linux lays it out: zero for a normal end, else the
    // signal in the low bits.
    *status = signalForException(exitCode);
    return true;
}
