// The program the tests run under execlet. It ends in the way its arguments
// ask, so that every way a child can end is at hand:
//
//     exit CODE                       exit normally with CODE
//     die SIGNAL core|nocore [TEXT]   write TEXT, then send itself SIGNAL
//     flood LINES SIGNAL              write LINES numbered lines, then SIGNAL
//     show [ARG ...]                  print what it inherited, exit 0
//     sleep [MARKER ...]              sleep 30 seconds, exit 0
//     stop [MARKER ...]               stop itself with SIGSTOP; exit 0 if continued
//     spin                            use CPU time until a limit ends it (60
//                                     seconds at most, then exit 5)
//     fill SIGNAL                     make standard output non-blocking, write
//                                     'f' until it is full, then SIGNAL
//
// The MARKER arguments are not read: a test finds the process by them.
//
// "core" raises the soft core-size limit to the hard one so that a signal
// whose default action dumps core does so; "nocore" sets it to one byte, which
// the kernel takes as "no core" even where cores are piped to a handler. It is
// built without the sanitizers: their handlers would catch the signals and
// their start-up lowers the core limit.
//
// Output is written with write(2), unbuffered, so every byte is out before
// the signal arrives. The signal's disposition is left as inherited: a test
// relies on execlet, not on this program, to reset signal 24.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void writeAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(1, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

[[noreturn]] void endBy(int signal)
{
    kill(getpid(), signal);
    std::fprintf(stderr, "child: signal %d did not end the process\n", signal);
    std::exit(3);
}

void setCoreLimit(bool dumpCore)
{
    rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = dumpCore ? limit.rlim_max : std::min<rlim_t>(1, limit.rlim_max);
    setrlimit(RLIMIT_CORE, &limit);
}

// The kernel's own view of the signal sets, real-time signals included.
std::string statusLine(const char* name)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    std::string found = std::string(name) + " missing\n";
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, name, std::strlen(name)) == 0)
            found = line;
    if (status)
        std::fclose(status);
    return found;
}

void show(int argc, char* argv[])
{
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += "argv[" + std::to_string(i) + "]=[" + argv[i] + "]\n";
    const char* probe = std::getenv("EXECLET_PROBE");
    text += std::string("EXECLET_PROBE=") + (probe ? probe : "(unset)") + "\n";
    char cwd[4096];
    text += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    text += statusLine("SigBlk:");
    text += statusLine("SigIgn:");
    writeAll(text);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc == 3)
        return std::stoi(argv[2]);
    if (mode == "die" && (argc == 4 || argc == 5)) {
        setCoreLimit(std::strcmp(argv[3], "core") == 0);
        if (argc == 5)
            writeAll(argv[4]);
        endBy(std::stoi(argv[2]));
    }
    if (mode == "flood" && argc == 4) {
        setCoreLimit(false);
        long lines = std::stol(argv[2]);
        std::string text;
        char line[24];
        for (long i = 0; i < lines; ++i) {
            std::snprintf(line, sizeof line, "%08ld\n", i);
            text += line;
            if (text.size() >= 65536)
                writeAll(text), text.clear();
        }
        writeAll(text);
        endBy(std::stoi(argv[3]));
    }
    if (mode == "sleep") {
        sleep(30);
        return 0;
    }
    if (mode == "stop") {
        raise(SIGSTOP);
        return 0;
    }
    if (mode == "spin" && argc == 2) {
        time_t end = time(nullptr) + 60;
        // Each call asks the clock, so the loop is not optimised away.
        while (time(nullptr) < end)
            ;
        return 5;
    }
    if (mode == "fill" && argc == 3) {
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        const std::string block(4096, 'f');
        for (;;) {
            ssize_t written = write(1, block.data(), block.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
        }
        endBy(std::stoi(argv[2]));
    }
    if (mode == "show") {
        show(argc, argv);
        return 0;
    }
    std::fprintf(stderr, "child: unknown request\n");
    return 4;
}
