// Windows: the program is started with CreateProcess and waited for; its exit
// code becomes the wait status word that execlet.cpp decodes. Everything the
// program receives comes through one command line, which its C runtime splits
// back into argv, so the line is written by the rules of that splitting.
//
// All of it is wide (UTF-16): execlet's own arguments are taken again from
// the wide command line, the program is looked up and started by the wide
// calls, so the program receives exactly the UTF-16 arguments execlet was
// given, whatever the ANSI code page can hold. The narrow argv of main is
// used for nothing here: under a double-byte code page it may even be split
// differently.
//
// The program runs in a job object of execlet's own that ends every process
// in it when its last handle closes: whatever ends execlet ends the program
// and everything the program started. When the program has ended, whatever
// it left running is ended too before the report is written, so that no byte
// of a left-over process can follow the report.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "run.h"

// The C runtime's own splitting of the wide command line, by the rules that
// gave main its narrow argv. Declared here: the runtime's headers keep it
// to themselves.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, void* startInfo);

namespace {

// The longest command line CreateProcess takes, its terminating null included.
constexpr size_t CommandLineSize = 32767;
wchar_t commandLine[CommandLineSize];
wchar_t withExe[CommandLineSize];
// A path as error lines show it: UTF-8, up to three bytes for each UTF-16 unit.
char shownPath[3 * CommandLineSize + 1];

// The job ends on the program's end; waiting for its last process to go is
// bounded all the same, so that execlet always ends.
constexpr DWORD JobEndMilliseconds = 10000;

// Errors of starting a program, in the words Linux uses for the same failure;
// those it has no words for are told in the system's own text.
struct Reason {
    DWORD code;
    const char* text;
};
const Reason startErrors[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_NAME, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_BAD_PATHNAME, "No such file or directory"},
    {ERROR_BAD_NETPATH, "No such file or directory"},
    {ERROR_BAD_NET_NAME, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_NETWORK_ACCESS_DENIED, "Permission denied"},
    {ERROR_SHARING_VIOLATION, "Text file busy"},
    {ERROR_BAD_EXE_FORMAT, "Exec format error"},
    {ERROR_BAD_FORMAT, "Exec format error"},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, "Exec format error"},
    {ERROR_INVALID_EXE_SIGNATURE, "Exec format error"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_COMMITMENT_LIMIT, "Cannot allocate memory"},
    // A job's limit on its processes: fork's answer at the limit of ulimit -u.
    {ERROR_NOT_ENOUGH_QUOTA, "Resource temporarily unavailable"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_NOT_READY, "No medium found"},
    {ERROR_DEV_NOT_EXIST, "No such device"},
};
// The system's text, made one line, as UTF-8.
char systemText[1024];

// cmd reads a batch file's command line by rules of its own: it expands
// %...% and !...! even inside quotes, a quote switches its quoting, and a
// line end ends the command. The others act outside quotes, which is where
// a batch file that uses %~1 puts them. An argument holding any of them, or
// a control character other than the tab (C0, DEL or C1), is not passed at
// all.
const wchar_t batchUnsafe[] = L"\"%!&|<>^";
// Separators of a batch file's arguments; an argument holding one is quoted.
const wchar_t batchSeparators[] = L" \t,;=()";

// Why a call failed, in Linux's words or the system's own text; when the
// system has none either, in the words strerror has for an unknown number.
const char* reasonFor(DWORD error)
{
    for (const Reason& row : startErrors)
        if (row.code == error)
            return row.text;
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  text, std::size(text), nullptr);
    // Without its line end and full stop, and its inner line ends made
    // blanks, so that it reads as the others do and the error stays a line.
    while (length > 0 && (text[length - 1] <= L' ' || text[length - 1] == L'.'))
        --length;
    for (DWORD i = 0; i < length; ++i)
        if (text[i] < L' ')
            text[i] = L' ';
    int bytes = length == 0 ? 0
                            : WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), systemText,
                                                  sizeof systemText - 1, nullptr, nullptr);
    if (bytes <= 0)
        bytes = std::snprintf(systemText, sizeof systemText, "Unknown error %lu", error);
    systemText[bytes] = '\0';
    return systemText;
}

// A path as UTF-8 for an error line; an unpaired surrogate shows as U+FFFD.
const char* shown(const wchar_t* path)
{
    if (WideCharToMultiByte(CP_UTF8, 0, path, -1, shownPath, sizeof shownPath, nullptr, nullptr) == 0)
        std::strcpy(shownPath, "?");
    return shownPath;
}

void reportWindowsError(const char* what, const wchar_t* path, DWORD error)
{
    reportFailure(what, shown(path), reasonFor(error));
}

// Longer than the system takes: a whole path of MAX_PATH units or more, or
// one name of more than 255.
bool tooLong(const wchar_t* path)
{
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (length >= MAX_PATH)
        return true;
    size_t name = 0;
    for (const wchar_t* c = path; *c; ++c) {
        name = (*c == L'\\' || *c == L'/') ? 0 : name + 1;
        if (name > 255)
            return true;
    }
    return false;
}

// Why CreateProcess could not start the file at found. A directory, and a
// file that is there but is no program, are told by their own reasons even
// where the system reports them by another code (wine: an invalid handle, a
// file not found); so is a path longer than the system takes, which it
// reports as a file not found.
void cannotExecute(const wchar_t* path, const wchar_t* found, DWORD error)
{
    DWORD attributes = GetFileAttributesW(found);
    bool notFound = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        error = ERROR_ACCESS_DENIED;
    else if (notFound && tooLong(found))
        error = ERROR_FILENAME_EXCED_RANGE;
    else if (attributes != INVALID_FILE_ATTRIBUTES && notFound)
        error = ERROR_BAD_EXE_FORMAT;
    reportWindowsError("Cannot execute", path, error);
}

// Empty or blanks only: a name no file can have, as the system drops
// trailing blanks; it would open the folder it is in.
bool blank(const wchar_t* path)
{
    return path[std::wcsspn(path, L" ")] == L'\0';
}

bool missing(const wchar_t* path)
{
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path exactly as given; when nothing has that name, the same name with
// ".exe" added, if that names a file. Nothing else is searched.
const wchar_t* findProgram(const wchar_t* path)
{
    size_t length = std::wcslen(path);
    if (!missing(path) || length + std::size(L".exe") > std::size(withExe))
        return path;
    std::wmemcpy(withExe, path, length);
    std::wmemcpy(withExe + length, L".exe", std::size(L".exe"));
    return missing(withExe) ? path : withExe;
}

// The length of a path without the trailing dots and blanks that the system
// drops from a name when it opens the file.
size_t lengthAsOpened(const wchar_t* path)
{
    size_t length = std::wcslen(path);
    while (length > 0 && (path[length - 1] == L'.' || path[length - 1] == L' '))
        --length;
    return length;
}

// The system runs a file through cmd by its name alone: ".bat" or ".cmd" in
// any case, trailing dots and blanks dropped.
bool isBatchFile(const wchar_t* path)
{
    size_t length = lengthAsOpened(path);
    if (length < 4)
        return false;
    const wchar_t* extension = path + length - 4;
    return _wcsnicmp(extension, L".bat", 4) == 0 || _wcsnicmp(extension, L".cmd", 4) == 0;
}

bool safeForBatch(const wchar_t* argument)
{
    for (const wchar_t* c = argument; *c; ++c)
        if (std::wcschr(batchUnsafe, *c) || (*c < 0x20 && *c != L'\t') || (*c >= 0x7F && *c <= 0x9F))
            return false;
    return true;
}

bool put(size_t& used, wchar_t c)
{
    if (used + 1 >= CommandLineSize)
        return false;
    commandLine[used++] = c;
    return true;
}

bool putText(size_t& used, const wchar_t* text)
{
    while (*text)
        if (!put(used, *text++))
            return false;
    return true;
}

// Appends one argument as the C runtime reads it back: quoted only when empty
// or holding a blank or line end. A quote is \" wherever it stands, and a
// run of backslashes is doubled only where a quote follows it, the closing
// one included. False when the line would not fit.
bool appendArgument(size_t& used, const wchar_t* argument)
{
    if (used > 0 && !put(used, L' '))
        return false;
    bool quoted = *argument == L'\0' || std::wcspbrk(argument, L" \t\r\n") != nullptr;
    if (quoted && !put(used, L'"'))
        return false;
    for (const wchar_t* c = argument;; ++c) {
        size_t backslashes = 0;
        while (*c == L'\\')
            ++backslashes, ++c;
        bool beforeQuote = *c == L'"' || (*c == L'\0' && quoted);
        for (size_t i = 0; i < (beforeQuote ? 2 * backslashes : backslashes); ++i)
            if (!put(used, L'\\'))
                return false;
        if (*c == L'\0')
            break;
        if ((*c == L'"' && !put(used, L'\\')) || !put(used, *c))
            return false;
    }
    return !quoted || put(used, L'"');
}

// Appends one argument of a batch file, already found safe: cmd takes
// everything between two quotes as one argument and acts on nothing in it.
bool appendBatchArgument(size_t& used, const wchar_t* argument)
{
    bool quoted = *argument == L'\0' || std::wcspbrk(argument, batchSeparators) != nullptr;
    return put(used, L' ') && (!quoted || put(used, L'"')) && putText(used, argument) && (!quoted || put(used, L'"'));
}

// The command line of a batch file, run by cmd itself: started by execlet
// with its AutoRun commands and delayed expansion off, and /s so that it
// takes the quotes around the rest away and nothing else. False with the
// error line written when the batch file is not there or an argument is not
// safe to pass: for a missing file cmd would start and end normally.
bool writeBatchCommandLine(const wchar_t* path, const wchar_t* found, wchar_t* const* arguments, size_t& used)
{
    DWORD attributes = GetFileAttributesW(found);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        cannotExecute(path, found, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ACCESS_DENIED);
        return false;
    }
    bool safe = safeForBatch(found);
    for (wchar_t* const* argument = arguments; safe && *argument; ++argument)
        safe = safeForBatch(*argument);
    if (!safe) {
        reportFailure("Cannot execute", shown(path), "An argument cannot be passed to a batch file safely");
        return false;
    }
    // cmd is given the file's name as the system opens it: wine's cmd finds
    // no file by a name with trailing dots.
    bool fits = putText(used, L"cmd.exe /d /e:on /v:off /s /c \"\"");
    for (size_t i = 0; fits && i < lengthAsOpened(found); ++i)
        fits = put(used, found[i]);
    fits = fits && put(used, L'"');
    for (wchar_t* const* argument = arguments; fits && *argument; ++argument)
        fits = appendBatchArgument(used, *argument);
    if (!fits || !put(used, L'"')) {
        reportFailure("Cannot execute", shown(path), "Argument list too long");
        return false;
    }
    return true;
}

// The command line of the program, and the file that CreateProcess is to
// start: cmd for a batch file, else the program. False with the error line
// written when the line cannot be made.
bool writeCommandLine(const wchar_t* path, const wchar_t* found, wchar_t* const* arguments, const wchar_t*& start)
{
    static wchar_t cmd[MAX_PATH + 16];
    size_t used = 0;
    if (isBatchFile(found)) {
        UINT length = GetSystemDirectoryW(cmd, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            reportWindowsError("Cannot find cmd.exe for", path, GetLastError());
            return false;
        }
        std::wcscat(cmd, L"\\cmd.exe");
        start = cmd;
        if (!writeBatchCommandLine(path, found, arguments, used))
            return false;
    } else {
        start = found;
        bool fits = appendArgument(used, found);
        for (wchar_t* const* argument = arguments; fits && *argument; ++argument)
            fits = appendArgument(used, *argument);
        if (!fits) {
            reportFailure("Cannot execute", shown(path), "Argument list too long");
            return false;
        }
    }
    commandLine[used] = L'\0';
    return true;
}

// A job that ends every process in it when its last handle, execlet's, is
// closed, and that tells its port when no process is left in it. The handle
// is not inherited: the program must not keep its own job alive.
HANDLE makeJob(HANDLE port)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {job, port};
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)
        || !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                    sizeof association)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Ends whatever the program left running and waits until the job is empty,
// so that nothing it writes can come after the report.
void endJob(HANDLE job, HANDLE port)
{
    TerminateJobObject(job, 1);
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    while (GetQueuedCompletionStatus(port, &message, &key, &overlapped, JobEndMilliseconds))
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
            return;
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

bool runChild(char* const*, Ending* end)
{
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    int startInfo = 0;
    if (__wgetmainargs(&count, &arguments, &environment, 0, &startInfo) < 0 || count < 3) {
        reportUsage();
        return false;
    }
    const wchar_t* given = arguments[2];
    if (blank(given)) {
        reportFailure("Cannot execute", shown(given), "No such file or directory");
        return false;
    }
    const wchar_t* found = findProgram(given);
    const wchar_t* start = nullptr;
    if (!writeCommandLine(given, found, arguments + 3, start))
        return false;

    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    HANDLE job = port ? makeJob(port) : nullptr;
    if (!job) {
        reportWindowsError("Cannot make a job for", given, GetLastError());
        return false;
    }

    // A crash must end the program at once with its exception status, never
    // wait on a dialog: the program inherits this error mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // The program writes straight to the shared handle: anything still in our
    // buffer would come out after its output.
    std::fflush(stdout);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inherited(STD_INPUT_HANDLE);
    startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
    startup.hStdError = inherited(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child;
    // Suspended until it is in the job: nothing it starts may escape it.
    if (!CreateProcessW(start, commandLine, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &child)) {
        cannotExecute(given, found, GetLastError());
        return false;
    }
    if (!AssignProcessToJobObject(job, child.hProcess)) {
        DWORD error = GetLastError();
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, JobEndMilliseconds);
        reportWindowsError("Cannot put in a job", given, error);
        return false;
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);

    DWORD exitCode = 0;
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0
        || !GetExitCodeProcess(child.hProcess, &exitCode)) {
        DWORD error = GetLastError();
        endJob(job, port);
        reportWindowsError("Cannot wait for", given, error);
        return false;
    }
    CloseHandle(child.hProcess);
    endJob(job, port);

    // Whatever the code, the program set it or ended by it: a run-time
    // error or a normal end, never a failed start.
    *end = endingOfExitCode(exitCode);
    return true;
}
