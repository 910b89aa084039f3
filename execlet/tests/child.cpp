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
//     leave HOW END MARKER [NAME]     leave processes running (below), then end:
//                                     END is "exit" (status 0) or a signal;
//                                     each leftover takes NAME as the name
//                                     /proc/PID/stat shows
//     raise [TEXT]                    start a child that writes "child\n" a
//                                     moment later, wait for it, write TEXT
//                                     and exit 0
//     bomb DELAY END MARKER           start a fork bomb (below), then end a
//                                     tenth of a second later: END is "exit"
//                                     (status 0) or a signal
//     orphans COUNT                   leave COUNT orphans that end at once,
//                                     then check that none is left a zombie
//
// The MARKER arguments are not read by "sleep" and "stop": a test finds the
// process by them.
//
// "leave" starts one or more processes that outlive it, in the way HOW says:
//
//     background   a plain child
//     doublefork   a grandchild whose parent has ended at once
//     setsid       a child in a session of its own
//     newgroup     a child in a process group of its own
//     deep         three generations, each waiting on the next
//     stopped      a child that stops itself with SIGSTOP
//     forkloop     a child that starts children as fast as it can (400)
//     cloneparent  a sibling, made by clone with CLONE_PARENT: a child of
//                  execlet's from the start, never an orphan
//     thread       a child of eight threads, the second of which starts a
//                  child of its own: the kernel lists that grandchild among
//                  the second thread's children, not the main thread's
//
// Each of them keeps standard output open and, two seconds after the program
// has ended, writes "late\n" to it and to the file MARKER, then sleeps for
// five minutes. Nothing of that may ever happen under execlet.
//
// "bomb" starts a child that forks in a loop, as does every process it makes,
// pausing DELAY milliseconds (0: none) after each fork, failed or not, until
// the caller's process limit stops it growing. Each of them, ten seconds
// after the program has ended, writes "late\n" to standard output and to
// the file MARKER, and then sleeps for five minutes. The program writes the
// moment it ends (seconds of CLOCK_MONOTONIC) to the file MARKER.end.
//
// "orphans" leaves its orphans one after another, each the child of a
// process that has ended; a fork that finds no free process slot is tried
// again for ten seconds. Then, for ten seconds at most, it waits until its
// parent has no zombie child left. It exits 0 when all went so, else writes
// what failed and exits 1.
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
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

void sleepFor(double seconds)
{
    timespec left = {static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (nanosleep(&left, &left) < 0 && errno == EINTR)
        ;
}

// The pipes a leftover learns from: "ended" reaches end of file when the
// program has ended (only the program holds its write end), "ready" gets one
// byte once the leftovers are all in place.
int ended[2];
int ready[2];
const char* leftoverName = nullptr;

// What a leftover does for the rest of its life, in a process forked from
// the program (so its command line still holds the marker).
[[noreturn]] void linger(const char* marker)
{
    char byte;
    while (read(ended[0], &byte, 1) != 0 && errno == EINTR)
        ;
    sleepFor(2);
    writeAll("late\n");
    int file = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) {
        ssize_t ignored = write(file, "late\n", 5);
        (void)ignored;
        close(file);
    }
    sleepFor(300);
    _exit(0);
}

// In every leftover, first thing: it must not hold the program's end open.
pid_t forkLeftover()
{
    pid_t pid = fork();
    if (pid == 0) {
        close(ended[1]);
        if (leftoverName)
            prctl(PR_SET_NAME, leftoverName);
    }
    return pid;
}

void signalReady()
{
    ssize_t ignored = write(ready[1], "r", 1);
    (void)ignored;
}

int lingerAsSibling(void* marker)
{
    close(ended[1]);
    signalReady();
    linger(static_cast<const char*>(marker));
}

// The second thread of a "thread" leftover starts the grandchild; the
// others only wait, as the main thread does in linger.
void* startGrandchild(void* marker)
{
    pid_t grandchild = fork();
    if (grandchild == 0)
        linger(static_cast<const char*>(marker));
    // Without the grandchild the program waits on: a test would pass with
    // nothing to find.
    if (grandchild > 0)
        signalReady();
    sleepFor(300);
    return nullptr;
}

void* idle(void*)
{
    sleepFor(300);
    return nullptr;
}

void leave(const std::string& how, const char* marker)
{
    if (how == "background" || how == "setsid" || how == "newgroup" || how == "stopped") {
        if (forkLeftover() == 0) {
            if (how == "setsid")
                setsid();
            if (how == "newgroup")
                setpgid(0, 0);
            signalReady();
            if (how == "stopped")
                raise(SIGSTOP);
            linger(marker);
        }
    } else if (how == "doublefork") {
        pid_t middle = forkLeftover();
        if (middle == 0) {
            if (fork() == 0)
                linger(marker);
            _exit(0);
        }
        waitpid(middle, nullptr, 0);
        signalReady();
    } else if (how == "deep") {
        if (forkLeftover() == 0) {
            if (fork() == 0) {
                if (fork() == 0) {
                    signalReady();
                    linger(marker);
                }
                linger(marker);
            }
            linger(marker);
        }
    } else if (how == "forkloop") {
        if (forkLeftover() == 0) {
            signalReady();
            for (int i = 0; i < 400; ++i)
                if (fork() == 0)
                    linger(marker);
            linger(marker);
        }
    } else if (how == "thread") {
        if (forkLeftover() == 0) {
            for (int thread = 1; thread < 8; ++thread) {
                pthread_t id;
                if (pthread_create(&id, nullptr, thread == 1 ? startGrandchild : idle, const_cast<char*>(marker)) != 0)
                    _exit(4);
            }
            linger(marker);
        }
    } else if (how == "cloneparent") {
        static char stack[1 << 16];
        if (clone(lingerAsSibling, stack + sizeof stack, CLONE_PARENT, const_cast<char*>(marker)) < 0)
            std::exit(4);
    } else {
        std::fprintf(stderr, "child: no such way to leave processes\n");
        std::exit(4);
    }
    char byte;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR)
        ;
}

double monotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void bomb(long delayMilliseconds, const char* marker)
{
    constexpr double Lifetime = 0.1;
    constexpr double LateAfter = 10;
    double late = monotonicNow() + Lifetime + LateAfter;
    if (fork() == 0) {
        while (monotonicNow() < late) {
            fork();
            if (delayMilliseconds > 0)
                usleep(static_cast<useconds_t>(delayMilliseconds * 1000));
        }
        writeAll("late\n");
        int file = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (file >= 0)
            close(file);
        sleepFor(300);
        _exit(0);
    }
    sleepFor(Lifetime);
    std::string end = std::to_string(monotonicNow());
    int file = open((std::string(marker) + ".end").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file >= 0) {
        ssize_t ignored = write(file, end.data(), end.size());
        (void)ignored;
        close(file);
    }
}

// fork, tried again while the process limit leaves no slot, until deadline.
pid_t forkBefore(double deadline)
{
    pid_t pid;
    while ((pid = fork()) < 0 && errno == EAGAIN && monotonicNow() < deadline)
        usleep(1000);
    return pid;
}

int zombieChildrenOf(pid_t parent)
{
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        std::FILE* stat = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
        char line[512];
        if (stat && std::fgets(line, sizeof line, stat)) {
            const char* at = std::strrchr(line, ')');
            char state = 0;
            long ppid = 0;
            if (at && std::sscanf(at + 1, " %c %ld", &state, &ppid) == 2 && state == 'Z' && ppid == parent)
                ++zombies;
        }
        if (stat)
            std::fclose(stat);
    }
    if (proc)
        closedir(proc);
    return zombies;
}

int leaveOrphans(long count)
{
    double deadline = monotonicNow() + 10;
    for (long i = 0; i < count; ++i) {
        pid_t middle = forkBefore(deadline);
        if (middle == 0) {
            if (forkBefore(deadline) < 0)
                _exit(1);
            _exit(0);
        }
        int status = 0;
        if (middle < 0 || waitpid(middle, &status, 0) != middle || status != 0) {
            writeAll("no process slot for orphan " + std::to_string(i) + "\n");
            return 1;
        }
    }
    deadline = monotonicNow() + 10;
    int zombies;
    while ((zombies = zombieChildrenOf(getppid())) > 0 && monotonicNow() < deadline)
        usleep(1000);
    if (zombies > 0) {
        writeAll(std::to_string(zombies) + " orphans left as zombies\n");
        return 1;
    }
    return 0;
}

void raiseChild(const std::string& text)
{
    pid_t child = fork();
    if (child == 0) {
        sleepFor(0.3);
        writeAll("child\n");
        _exit(0);
    }
    waitpid(child, nullptr, 0);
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
    if (mode == "leave" && (argc == 5 || argc == 6)) {
        if (argc == 6)
            leftoverName = argv[5];
        setCoreLimit(false);
        // A run under a soft descriptor limit of three leaves the hard one
        // higher, so that the program itself has room for its pipes. Under
        // a hard limit of 0 a program that may raise it (root, with
        // CAP_SYS_RESOURCE) does so for them.
        rlimit descriptors;
        if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
            descriptors.rlim_cur = descriptors.rlim_max;
            setrlimit(RLIMIT_NOFILE, &descriptors);
            rlimit room = {16, 16};
            if (descriptors.rlim_max < room.rlim_max)
                setrlimit(RLIMIT_NOFILE, &room);
        }
        if (pipe(ended) != 0 || pipe(ready) != 0)
            return 4;
        leave(argv[2], argv[4]);
        if (std::strcmp(argv[3], "exit") == 0)
            return 0;
        endBy(std::stoi(argv[3]));
    }
    if (mode == "raise" && (argc == 2 || argc == 3)) {
        raiseChild(argc == 3 ? argv[2] : "");
        return 0;
    }
    if (mode == "bomb" && argc == 5) {
        setCoreLimit(false);
        bomb(std::stol(argv[2]), argv[4]);
        if (std::strcmp(argv[3], "exit") == 0)
            return 0;
        endBy(std::stoi(argv[3]));
    }
    if (mode == "orphans" && argc == 3)
        return leaveOrphans(std::stol(argv[2]));
    if (mode == "show") {
        show(argc, argv);
        return 0;
    }
    std::fprintf(stderr, "child: unknown request\n");
    return 4;
}
