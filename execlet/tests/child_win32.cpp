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
//
// Output is written with WriteFile, unbuffered and with no line-end
// translation, so every byte is out before the program dies and comes out as
// written.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <process.h>
#include <string>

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
    std::fprintf(stderr, "child: unknown request\n");
    return 4;
}
