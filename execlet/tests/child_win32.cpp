// The Windows program the tests run under execlet.exe. It ends in the way its
// arguments ask, so that every way a Windows program can end is at hand:
//
//     [say TEXT] [lines N] ACTION
//
// say writes TEXT and lines writes N lines "0123456789" before the action:
//
//     exit CODE        ExitProcess(CODE); CODE in decimal or 0x hexadecimal
//     return-1         main returns -1
//     null             writes through a null pointer
//     recurse          recurses without end
//     divide           divides an integer by zero
//     illegal          runs an undefined instruction
//     abort            calls abort()
//     raise CODE       raises exception CODE
//     args [ARG ...]   prints its argument count, then each argument on a
//                      line of its own, and exits 0
//     where NAME       prints its working directory and the value of the
//                      environment variable NAME, one a line, and exits 0
//     status PATH ...  runs PATH with the arguments from PATH on, waits, and
//                      prints its exit code as eight hexadecimal digits
//     acp              prints the ANSI code page it runs under
//     wargs            prints its wide argument count, then each wide
//                      argument, one a line, as its UTF-16 units in hex
//     spawn HEX ...    runs the program at the first HEX with the wide
//                      argument vector HEX ... (each one in the hex of
//                      wargs), waits, and exits with its exit code
//     linger DIR NAME  writes its process id to DIR\NAME.pid, sleeps a
//                      minute, then writes DIR\NAME.late
//     tree DIR         starts "linger DIR grandchild", then lingers as
//                      DIR "child"
//     judge DIR PATH ...  runs PATH with the arguments from PATH on in a job
//                      of its own, waits until DIR holds child.pid and
//                      grandchild.pid, terminates PATH, and prints for each
//                      of the two whether it ended within 30 seconds
//     fail NAME CODE PATH ...  runs PATH with the arguments from PATH on,
//                      each of its calls of kernel32's NAME failing at once
//                      (it returns 0) with error CODE, waits, and exits
//                      with its exit code
//
// and before the action, like say:
//
//     leave TEXT       starts a copy of itself that waits until this
//                      process has ended, then writes TEXT
//     flood TEXT       starts a copy of itself that writes TEXT over and
//                      over until it is ended, and goes on once the copy
//                      has written it once
//
// Output is written with WriteFile, unbuffered and with no line-end
// translation, so every byte is out before the program dies and comes out as
// written.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <process.h>
#include <string>
#include <vector>

extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, void* startInfo);

namespace {

void say(const std::string& bytes)
{
    DWORD written = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t done = 0; done < bytes.size(); done += written)
        if (!WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr))
            return;
}

DWORD number(const char* text)
{
    return static_cast<DWORD>(std::strtoul(text, nullptr, 0));
}

// Never reached; the compiler cannot know that.
volatile int bottom = -1;

// Not a tail call, and its frame cannot be optimised away. The frame is
// larger than a page, so the stack is probed a page at a time before the
// stack pointer moves: the overflow is met with room left below the stack
// pointer to raise it, which wine needs to report it rather than just end
// the thread.
int recurse(int depth)
{
    if (depth == bottom)
        return 0;
    volatile char frame[8192];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

std::wstring fromHex(const char* hex)
{
    std::wstring text;
    for (size_t i = 0; hex[i] && hex[i + 1] && hex[i + 2] && hex[i + 3]; i += 4)
        text += static_cast<wchar_t>(std::strtoul(std::string(hex + i, 4).c_str(), nullptr, 16));
    return text;
}

// Quoted by the C runtime's splitting rules, written here a second time so
// that a fault of execlet's cannot hide in a shared one.
void appendQuoted(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\r\n\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

PROCESS_INFORMATION start(const std::wstring& program, const std::wstring& line, DWORD flags = 0)
{
    std::wstring writable = line;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Wine says ERROR_INTERNAL_ERROR when the new process ended before any of
    // its own code ran, seen once in a CI run on a loaded machine. Nothing
    // ran, so starting it again changes no test's meaning.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                           &startup, &child))
            return child;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 5) {
            std::fprintf(stderr, "child: cannot start a program: %lu\n", error);
            std::exit(4);
        }
        Sleep(200 * attempt);
        writable = line;
    }
}

std::wstring widened(const char* text)
{
    std::wstring wide;
    while (*text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text++));
    return wide;
}

std::wstring self()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

void writeFileNamed(const std::string& path, const std::string& bytes)
{
    // Written under another name first, so that a reader never sees it half.
    std::string partial = path + ".partial";
    if (FILE* file = std::fopen(partial.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        MoveFileA(partial.c_str(), path.c_str());
    }
}

DWORD readPid(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return 0;
    unsigned long pid = 0;
    if (std::fscanf(file, "%lu", &pid) != 1)
        pid = 0;
    std::fclose(file);
    return static_cast<DWORD>(pid);
}

// An x64 image as its file holds it, read by the addresses it has once
// loaded (offsets from its base).
class Image {
public:
    explicit Image(const std::wstring& path)
    {
        if (FILE* file = _wfopen(path.c_str(), L"rb")) {
            char block[65536];
            for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
                bytes_.insert(bytes_.end(), block, block + n);
            std::fclose(file);
        }
        IMAGE_DOS_HEADER dos = {};
        if (!read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !read(dos.e_lfanew, nt_)
            || nt_.Signature != IMAGE_NT_SIGNATURE || nt_.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
            return;
        size_t at = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + nt_.FileHeader.SizeOfOptionalHeader;
        sections_.resize(nt_.FileHeader.NumberOfSections);
        for (IMAGE_SECTION_HEADER& section : sections_) {
            if (!read(at, section))
                return;
            at += sizeof section;
        }
        valid_ = true;
    }

    uint32_t entry() const { return valid_ ? nt_.OptionalHeader.AddressOfEntryPoint : 0; }

    // The slot of the import table through which the image calls NAME of
    // kernel32, which the loader fills with NAME's address; 0 when it does
    // not import NAME.
    uint32_t importSlot(const char* name) const
    {
        if (!valid_)
            return 0;
        uint32_t descriptor = nt_.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
        for (IMAGE_IMPORT_DESCRIPTOR d; descriptor && readLoaded(descriptor, d) && d.Name;
             descriptor += sizeof d) {
            if (_stricmp(text(d.Name).c_str(), "kernel32.dll") != 0)
                continue;
            uint32_t names = d.OriginalFirstThunk ? d.OriginalFirstThunk : d.FirstThunk;
            for (uint32_t i = 0;; ++i) {
                uint64_t thunk = 0;
                if (!readLoaded(names + 8 * i, thunk) || thunk == 0)
                    break;
                if (!(thunk & IMAGE_ORDINAL_FLAG64) && text(static_cast<uint32_t>(thunk) + 2) == name)
                    return d.FirstThunk + 8 * i;
            }
        }
        return 0;
    }

private:
    template <typename T>
    bool read(size_t offset, T& value) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof value)
            return false;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return true;
    }

    // The file offset of the byte loaded at address, or the file's size.
    size_t offsetOf(uint32_t address) const
    {
        for (const IMAGE_SECTION_HEADER& s : sections_)
            if (address >= s.VirtualAddress && address - s.VirtualAddress < s.SizeOfRawData)
                return s.PointerToRawData + (address - s.VirtualAddress);
        return bytes_.size();
    }

    template <typename T>
    bool readLoaded(uint32_t address, T& value) const
    {
        return read(offsetOf(address), value);
    }

    std::string text(uint32_t address) const
    {
        std::string result;
        for (size_t at = offsetOf(address); at < bytes_.size() && bytes_[at]; ++at)
            result += bytes_[at];
        return result;
    }

    std::vector<char> bytes_;
    IMAGE_NT_HEADERS64 nt_ = {};
    std::vector<IMAGE_SECTION_HEADER> sections_;
    bool valid_ = false;
};

void putAddress(std::vector<unsigned char>& code, uint64_t address)
{
    for (int i = 0; i < 8; ++i)
        code.push_back(static_cast<unsigned char>(address >> (8 * i)));
}

// Starts PROGRAM suspended and makes its import NAME fail with CODE. Until
// the loader has filled the import table a slot written there would be
// written over, so the thread first runs code of ours in place of the entry
// point (the start address the suspended thread holds in RCX), which writes
// the slot and goes on to the entry point with its arguments as they were.
// Exits 4 when that cannot be done: no run of the program is then made.
PROCESS_INFORMATION startFailing(const std::wstring& program, const std::wstring& line, const char* name,
                                 DWORD code)
{
    Image image(program);
    uint32_t slot = image.importSlot(name);
    if (!slot) {
        std::fprintf(stderr, "child: %ls imports no %s of kernel32\n", program.c_str(), name);
        std::exit(4);
    }
    PROCESS_INFORMATION child = start(program, line, CREATE_SUSPENDED);
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    void* memory = VirtualAllocEx(child.hProcess, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (!memory || !GetThreadContext(child.hThread, &context)) {
        std::fprintf(stderr, "child: cannot reach the new process: %lu\n", GetLastError());
        TerminateProcess(child.hProcess, 4);
        std::exit(4);
    }
    uint64_t failing = reinterpret_cast<uint64_t>(memory);
    uint64_t base = context.Rcx - image.entry();
    std::vector<unsigned char> bytes = {
        // In place of NAME: mov dword ptr gs:[0x68], CODE (the last error
        // in the thread's TEB, which GetLastError reads); xor eax, eax; ret;
        // a nop, so that the entry code starts 16 bytes on.
        0x65, 0xC7, 0x04, 0x25, 0x68, 0x00, 0x00, 0x00,
        static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
        static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24),
        0x31, 0xC0, 0xC3, 0x90,
        // In place of the entry point, with only the scratch registers r10
        // and r11: mov r10, slot
        0x49, 0xBA,
    };
    putAddress(bytes, base + slot);
    bytes.insert(bytes.end(), {0x49, 0xBB});  // mov r11, failing
    putAddress(bytes, failing);
    bytes.insert(bytes.end(), {0x4D, 0x89, 0x1A, 0x49, 0xBA});  // mov [r10], r11; mov r10, entry point
    putAddress(bytes, context.Rcx);
    bytes.insert(bytes.end(), {0x41, 0xFF, 0xE2});  // jmp r10
    SIZE_T written = 0;
    context.Rcx = failing + 16;
    if (!WriteProcessMemory(child.hProcess, memory, bytes.data(), bytes.size(), &written)
        || written != bytes.size() || !FlushInstructionCache(child.hProcess, memory, bytes.size())
        || !SetThreadContext(child.hThread, &context)) {
        std::fprintf(stderr, "child: cannot change the new process: %lu\n", GetLastError());
        TerminateProcess(child.hProcess, 4);
        std::exit(4);
    }
    return child;
}

void lingerThenWrite(const std::string& dir, const std::string& name)
{
    writeFileNamed(dir + "\\" + name + ".pid", std::to_string(GetCurrentProcessId()));
    Sleep(60000);
    writeFileNamed(dir + "\\" + name + ".late", "late\n");
}

}  // namespace

int main(int argc, char* argv[])
{
    int next = 1;
    for (; next + 1 < argc; next += 2) {
        if (std::strcmp(argv[next], "say") == 0) {
            say(argv[next + 1]);
        } else if (std::strcmp(argv[next], "lines") == 0) {
            long count = std::strtol(argv[next + 1], nullptr, 10);
            std::string text;
            for (long i = 0; i < count; ++i)
                text += "0123456789\n";
            say(text);
        } else if (std::strcmp(argv[next], "leave") == 0) {
            std::wstring line;
            appendQuoted(line, self());
            appendQuoted(line, L"late");
            appendQuoted(line, std::to_wstring(GetCurrentProcessId()));
            appendQuoted(line, widened(argv[next + 1]));
            PROCESS_INFORMATION left = start(self(), line);
            CloseHandle(left.hThread);
            CloseHandle(left.hProcess);
        } else if (std::strcmp(argv[next], "flood") == 0) {
            // The copy tells by an event it inherits that it is writing.
            SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
            HANDLE writing = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
            std::wstring line;
            appendQuoted(line, self());
            appendQuoted(line, L"spew");
            appendQuoted(line, std::to_wstring(reinterpret_cast<uintptr_t>(writing)));
            appendQuoted(line, widened(argv[next + 1]));
            PROCESS_INFORMATION flooder = start(self(), line);
            CloseHandle(flooder.hThread);
            CloseHandle(flooder.hProcess);
            if (WaitForSingleObject(writing, 60000) != WAIT_OBJECT_0) {
                std::fprintf(stderr, "child: the flood never started\n");
                return 4;
            }
        } else {
            break;
        }
    }
    std::string action = next < argc ? argv[next] : "";
    char* const* operands = argv + next + 1;
    int operandCount = argc - next - 1;

    if (action == "exit" && operandCount == 1)
        ExitProcess(number(operands[0]));
    if (action == "return-1")
        return -1;
    if (action == "null") {
        int* volatile pointer = nullptr;
        *pointer = 1;
    }
    if (action == "recurse")
        return recurse(0);
    if (action == "divide") {
        // Both volatile: 1 / x is computed without a division.
        volatile int one = 1, zero = 0;
        return one / zero;
    }
    if (action == "illegal")
        __builtin_trap();
    if (action == "abort")
        std::abort();
    if (action == "raise" && operandCount == 1)
        RaiseException(number(operands[0]), EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (action == "args") {
        std::string text = std::to_string(argc) + "\n";
        for (int i = 0; i < argc; ++i)
            text += std::string(argv[i]) + "\n";
        say(text);
        return 0;
    }
    if (action == "where" && operandCount == 1) {
        char directory[MAX_PATH];
        const char* value = std::getenv(operands[0]);
        std::string text = std::string(GetCurrentDirectoryA(MAX_PATH, directory) ? directory : "?") + "\n";
        text += std::string(value ? value : "(unset)") + "\n";
        say(text);
        return 0;
    }
    if (action == "status" && operandCount >= 1) {
        // _spawnv joins the arguments with blanks, unquoted: plain ones only.
        intptr_t code = _spawnv(_P_WAIT, operands[0], operands);
        char text[16];
        std::snprintf(text, sizeof text, "%08lX\n", static_cast<unsigned long>(code));
        say(text);
        return 0;
    }
    if (action == "late" && operandCount == 2) {
        HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, number(operands[0]));
        if (parent)
            WaitForSingleObject(parent, 60000);
        Sleep(200);
        say(operands[1]);
        return 0;
    }
    if (action == "spew" && operandCount == 2) {
        say(operands[1]);
        SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(operands[0], nullptr, 10))));
        for (;;)
            say(operands[1]);
    }
    if (action == "acp") {
        say(std::to_string(GetACP()) + "\n");
        return 0;
    }
    if (action == "wargs") {
        int count = 0;
        wchar_t** arguments = nullptr;
        wchar_t** environment = nullptr;
        int startInfo = 0;
        __wgetmainargs(&count, &arguments, &environment, 0, &startInfo);
        std::string text = std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i) {
            char unit[8];
            for (const wchar_t* c = arguments[i]; *c; ++c) {
                std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(*c));
                text += unit;
            }
            text += "\n";
        }
        say(text);
        return 0;
    }
    if (action == "spawn" && operandCount >= 1) {
        std::wstring line;
        for (int i = 0; i < operandCount; ++i)
            appendQuoted(line, fromHex(operands[i]));
        PROCESS_INFORMATION child = start(fromHex(operands[0]), line);
        DWORD code = 4;
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        ExitProcess(code);
    }
    if (action == "fail" && operandCount >= 3) {
        std::wstring line;
        for (int i = 2; i < operandCount; ++i)
            appendQuoted(line, widened(operands[i]));
        PROCESS_INFORMATION child = startFailing(widened(operands[2]), line, operands[0], number(operands[1]));
        ResumeThread(child.hThread);
        DWORD code = 4;
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        ExitProcess(code);
    }
    if (action == "linger" && operandCount == 2) {
        lingerThenWrite(operands[0], operands[1]);
        return 0;
    }
    if (action == "tree" && operandCount == 1) {
        std::wstring line;
        appendQuoted(line, self());
        for (const char* word : {"linger", const_cast<const char*>(operands[0]), "grandchild"})
            appendQuoted(line, widened(word));
        PROCESS_INFORMATION grandchild = start(self(), line);
        CloseHandle(grandchild.hThread);
        CloseHandle(grandchild.hProcess);
        lingerThenWrite(operands[0], "child");
        return 0;
    }
    if (action == "judge" && operandCount >= 2) {
        std::string dir = operands[0];
        std::wstring line;
        for (int i = 1; i < operandCount; ++i)
            appendQuoted(line, widened(operands[i]));
        // A judge's own job, around execlet's: the two must nest.
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        PROCESS_INFORMATION execlet = start(widened(operands[1]), line, CREATE_SUSPENDED);
        if (!AssignProcessToJobObject(job, execlet.hProcess))
            say("judge: cannot put execlet in a job\n");
        ResumeThread(execlet.hThread);
        HANDLE lingering[2] = {};
        const char* names[2] = {"child", "grandchild"};
        for (int i = 0; i < 2; ++i) {
            for (int wait = 0; wait < 600 && !lingering[i]; ++wait) {
                DWORD pid = readPid(dir + "\\" + names[i] + ".pid");
                if (pid)
                    lingering[i] = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
                else
                    Sleep(100);
            }
        }
        TerminateProcess(execlet.hProcess, 9);
        std::string text;
        for (int i = 0; i < 2; ++i) {
            if (!lingering[i]) {
                text += std::string(names[i]) + " never started\n";
            } else if (WaitForSingleObject(lingering[i], 30000) == WAIT_OBJECT_0) {
                text += std::string(names[i]) + " ended\n";
            } else {
                text += std::string(names[i]) + " still running\n";
                TerminateProcess(lingering[i], 9);
            }
        }
        say(text);
        return 0;
    }
    std::fprintf(stderr, "child: unknown request\n");
    return 4;
}
