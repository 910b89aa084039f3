// judgekit-box: runs one program in a throwaway box and reports how it ended.
//
// The box is a uid and gid of its own (60000 + the box id), namespaces of its
// own (pid, mount, network, IPC, UTS, cgroup), a read-only root of the
// system's programs with two capped tmpfs, and a cgroup that limits and
// measures all its processes together. This file is the keeper, which stays
// outside: it takes the id, makes the cgroup, starts the box's init (init.cpp),
// holds the box to its CPU time and wall clock, and writes the measures where
// the program cannot reach them. Nothing of the box outlives it: the box's
// init dies with the keeper, and every process of the box with its init.
#include "cgroup.h"
#include "descriptors.h"
#include "init.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum Status {
    Ran = 0,          // the program ran; the measures are written
    BadCall = 2,      // an option, a limit, a folder or a file refused
    CannotStart = 3,  // no such program, or it cannot be run in the box
    IdInUse = 4,      // another box holds the id now
    CannotBox = 5,    // not root, a controller missing, a tree not delegated
    BoxFailed = 6,    // a system call failed setting the box up or down
    Stopped = 7,      // SIGHUP, SIGINT or SIGTERM ended the run
};

constexpr int MaxId = 999;
constexpr unsigned FirstUid = 60000;
constexpr std::uint64_t Second = 1'000'000'000;
constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB, TiB = 1024 * GiB;
const char* const LockFolder = "/run/judgekit-box";

struct Request {
    int id = -1;
    std::string dir;
    std::vector<std::string> inputs, keep, env;
    std::string stdinPath = "/dev/null", stdoutPath = "/dev/null", stderrPath = "/dev/null", measuresPath;
    std::uint64_t cpuTime = 1 * Second, wallTime = 20 * Second;
    std::uint64_t memory = 256 * MiB, processes = 64, fileSize = 1 * MiB, openFiles = 64;
    std::uint64_t stack = 0, addressSpace = 0, tmpSize = 64 * MiB, tmpInodes = 1024;
    int cpu = -1;
    std::vector<std::string> program;  // PROGRAM ARG...
};

[[noreturn]] void quit(Status status, const std::string& line)
{
    std::fprintf(stderr, "judgekit-box: %s\n", line.c_str());
    std::exit(status);
}

const char* const Usage =
    "usage: judgekit-box [OPTION]... PROGRAM [ARG]...\n"
    "Runs PROGRAM in a box of its own and writes how it ended as key=value lines.\n"
    "  --id N               box id, 0 to 999 (default: the first free one)\n"
    "  --dir DIR            the caller's folder that kept files are copied into\n"
    "  --in FILE            FILE or folder, read-only in the run folder under its name\n"
    "  --keep NAME          copy the run folder's NAME into DIR after the run\n"
    "  --stdin FILE         standard input (default /dev/null)\n"
    "  --stdout FILE        standard output, made anew (default /dev/null)\n"
    "  --stderr FILE        standard error, made anew (default /dev/null)\n"
    "  --measures FILE      where the measures go (default: standard output)\n"
    "  --cpu-time SECONDS   CPU time of the whole box (default 1)\n"
    "  --wall-time SECONDS  wall clock (default 20)\n"
    "  --memory SIZE        memory of the whole box (default 256M)\n"
    "  --processes N        processes and threads at once (default 64)\n"
    "  --file-size SIZE     largest file written, streams included (default 1M)\n"
    "  --open-files N       descriptors a process (default 64)\n"
    "  --stack SIZE         stack a process (default: the memory limit)\n"
    "  --address-space SIZE address space a process (default: none)\n"
    "  --tmp-size SIZE      size of each of /tmp and the run folder (default 64M)\n"
    "  --tmp-inodes N       files of each of them (default 1024)\n"
    "  --cpu N              the core the box runs on (default: by the id)\n"
    "  --env NAME=VALUE     added to the program's environment\n"
    "SIZE: bytes, or a number with K, M, G or T (KiB, MiB, GiB, TiB).\n"
    "Statuses: 0 ran, 2 bad call, 3 cannot start the program, 4 id in use,\n"
    "5 this machine cannot box, 6 the box failed, 7 stopped by a signal.\n";

// Decimal seconds, at most nine places: "1", "0.25".
bool parseSeconds(const std::string& text, std::uint64_t& nanoseconds)
{
    std::uint64_t whole = 0, fraction = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + std::uint64_t(text[i] - '0');
        if (whole > 1'000'000)
            return false;
    }
    if (i == 0)
        return false;
    if (i < text.size()) {
        if (text[i] != '.' || i + 1 == text.size() || text.size() - i - 1 > 9)
            return false;
        std::uint64_t scale = Second;
        for (++i; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            scale /= 10;
            fraction += std::uint64_t(text[i] - '0') * scale;
        }
    }
    nanoseconds = whole * Second + fraction;
    return true;
}

// A count, or a size with a binary suffix.
bool parseAmount(const std::string& text, bool size, std::uint64_t& value)
{
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (n > (~std::uint64_t(0) - 9) / 10)
            return false;
        n = n * 10 + std::uint64_t(text[i] - '0');
    }
    if (i == 0)
        return false;
    std::uint64_t unit = 1;
    if (size && i + 1 == text.size()) {
        switch (text[i]) {
        case 'K': unit = KiB; break;
        case 'M': unit = MiB; break;
        case 'G': unit = GiB; break;
        case 'T': unit = TiB; break;
        default: return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    if (n > ~std::uint64_t(0) / unit)
        return false;
    value = n * unit;
    return true;
}

struct Range {
    const char* option;
    std::uint64_t Request::*field;
    enum { Seconds, Size, Count } kind;
    std::uint64_t low, high;
    const char* range;  // as the refusal says it
};

const Range Ranges[] = {
    {"--cpu-time", &Request::cpuTime, Range::Seconds, Second / 1000, 86400 * Second, "0.001 to 86400 seconds"},
    {"--wall-time", &Request::wallTime, Range::Seconds, Second / 1000, 86400 * Second, "0.001 to 86400 seconds"},
    {"--memory", &Request::memory, Range::Size, 4 * MiB, TiB, "4M to 1T"},
    {"--processes", &Request::processes, Range::Count, 1, 65536, "1 to 65536"},
    {"--file-size", &Request::fileSize, Range::Size, 0, TiB, "0 to 1T"},
    {"--open-files", &Request::openFiles, Range::Count, 4, 65536, "4 to 65536"},
    {"--stack", &Request::stack, Range::Size, 64 * KiB, TiB, "64K to 1T"},
    {"--address-space", &Request::addressSpace, Range::Size, 4 * MiB, TiB, "4M to 1T"},
    {"--tmp-size", &Request::tmpSize, Range::Size, 64 * KiB, TiB, "64K to 1T"},
    {"--tmp-inodes", &Request::tmpInodes, Range::Count, 16, 1'000'000, "16 to 1000000"},
};

bool plainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Request parseOptions(int argc, char** argv)
{
    Request request;
    int i = 1;
    for (; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option.compare(0, 2, "--") != 0)
            break;
        if (option == "--help") {
            std::fputs(Usage, stdout);
            std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : BadCall);
        }
        std::string value;
        std::size_t equals = option.find('=');
        if (equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            quit(BadCall, option + " needs a value (see judgekit-box --help)");
        }
        bool known = true;
        if (option == "--id") {
            std::uint64_t id = 0;
            if (!parseAmount(value, false, id) || id > MaxId)
                quit(BadCall, "--id: " + value + " is out of range (0 to 999)");
            request.id = int(id);
        } else if (option == "--cpu") {
            std::uint64_t cpu = 0;
            if (!parseAmount(value, false, cpu) || cpu >= CPU_SETSIZE)
                quit(BadCall, "--cpu: " + value + " is not a core's number");
            request.cpu = int(cpu);
        } else if (option == "--dir") {
            request.dir = value;
        } else if (option == "--in") {
            request.inputs.push_back(value);
        } else if (option == "--keep") {
            if (!plainName(value))
                quit(BadCall, "--keep: " + value + " is not a plain file name");
            request.keep.push_back(value);
        } else if (option == "--env") {
            if (value.find('=') == std::string::npos || value[0] == '=')
                quit(BadCall, "--env: " + value + " is not NAME=VALUE");
            request.env.push_back(value);
        } else if (option == "--stdin") {
            request.stdinPath = value;
        } else if (option == "--stdout") {
            request.stdoutPath = value;
        } else if (option == "--stderr") {
            request.stderrPath = value;
        } else if (option == "--measures") {
            request.measuresPath = value;
        } else {
            known = false;
            for (const Range& range : Ranges) {
                if (option != range.option)
                    continue;
                known = true;
                std::uint64_t amount = 0;
                bool parsed = range.kind == Range::Seconds ? parseSeconds(value, amount)
                                                           : parseAmount(value, range.kind == Range::Size, amount);
                if (!parsed)
                    quit(BadCall, option + ": " + value + " is not " +
                                      (range.kind == Range::Seconds ? "a number of seconds" : range.kind == Range::Size ? "a size" : "a number"));
                if (amount < range.low || amount > range.high)
                    quit(BadCall, option + ": " + value + " is out of range (" + range.range + ")");
                request.*range.field = amount;
            }
        }
        if (!known)
            quit(BadCall, "unknown option " + option + " (see judgekit-box --help)");
    }
    for (; i < argc; ++i)
        request.program.push_back(argv[i]);
    if (request.program.empty())
        quit(BadCall, "no program to run (see judgekit-box --help)");
    if (!request.keep.empty() && request.dir.empty())
        quit(BadCall, "--keep needs --dir, the folder the kept files go to");
    if (request.stack == 0)
        request.stack = request.memory;
    return request;
}

// Standard input: a regular file, or /dev/null. Never a FIFO or a terminal
// that would hold the box up before it starts.
int openInput(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        quit(BadCall, "--stdin " + path + ": " + std::strerror(errno));
    struct stat st, null;
    if (fstat(fd, &st) != 0 || stat("/dev/null", &null) != 0 ||
        !(S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev)))
        quit(BadCall, "--stdin " + path + ": not a regular file or /dev/null");
    fcntl(fd, F_SETFL, 0);
    return fd;
}

// A stream or the measures: a regular file (never through a link), or
// /dev/null. Made empty only once every file is open and none is found to be
// another under a second name.
int openOutput(const char* option, const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        quit(BadCall, std::string(option) + " " + path + ": " + std::strerror(errno));
    struct stat st, null;
    if (fstat(fd, &st) != 0 || stat("/dev/null", &null) != 0)
        quit(BadCall, std::string(option) + " " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev))
        quit(BadCall, std::string(option) + " " + path + ": not a regular file or /dev/null");
    fcntl(fd, F_SETFL, 0);
    return fd;
}

bool sameFile(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void makeEmpty(int fd, const char* option, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
        quit(BadCall, std::string(option) + " " + path + ": " + std::strerror(errno));
}

// The streams and the measures: standard output and error may share a file;
// no other two may, as the program would then write over its own input or
// forge lines after the measures.
void openStreams(const Request& request, BoxPlan& plan, int& measuresFd)
{
    plan.stdinFd = openInput(request.stdinPath);
    plan.stdoutFd = openOutput("--stdout", request.stdoutPath);
    plan.stderrFd = openOutput("--stderr", request.stderrPath);
    measuresFd = request.measuresPath.empty() ? 1 : openOutput("--measures", request.measuresPath);
    for (int out : {plan.stdoutFd, plan.stderrFd})
        if (sameFile(plan.stdinFd, out))
            quit(BadCall, "--stdin " + request.stdinPath + ": the same file as a stream the program writes");
    for (int stream : {plan.stdinFd, plan.stdoutFd, plan.stderrFd})
        if (sameFile(measuresFd, stream))
            quit(BadCall, "--measures " + (request.measuresPath.empty() ? std::string("(standard output)") : request.measuresPath) +
                              ": the same file as one of the program's streams");
    if (sameFile(plan.stdoutFd, plan.stderrFd)) {
        close(plan.stderrFd);
        plan.stderrFd = plan.stdoutFd;
    }
    makeEmpty(plan.stdoutFd, "--stdout", request.stdoutPath);
    makeEmpty(plan.stderrFd, "--stderr", request.stderrPath);
    if (measuresFd != 1)
        makeEmpty(measuresFd, "--measures", request.measuresPath);
}

std::string baseName(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A detached read-only copy of the mount of what FD names, for init to move
// into the box: what the box binds is what was checked here, and needs no
// path that the box's own mounts might cover.
int detachedCopy(int fd, const std::string& what)
{
    int tree = open_tree(fd, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH);
    struct mount_attr attr = {};
    attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
    if (tree < 0 || mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0)
        quit(BoxFailed, "cannot bind " + what + " into the box: " + std::strerror(errno));
    close(fd);
    return tree;
}

// The program and what it reads, opened here so that what the box binds is
// what was checked.
void openFiles(const Request& request, BoxPlan& plan)
{
    const std::string& program = request.program[0];
    plan.programFd = open(program.c_str(), O_PATH | O_CLOEXEC);
    struct stat st;
    if (plan.programFd < 0)
        quit(CannotStart, "cannot run " + program + ": " + std::strerror(errno));
    if (fstat(plan.programFd, &st) != 0 || !S_ISREG(st.st_mode))
        quit(CannotStart, "cannot run " + program + ": not a regular file");
    // The system's own programs are in the box where the host has them; any
    // other is bound read-only into /prog.
    bool system = false;
    for (const char* top : {"/usr/", "/bin/", "/sbin/", "/lib"})
        system = system || program.compare(0, std::strlen(top), top) == 0;
    plan.bindProgram = !system || program.find("/../") != std::string::npos;
    plan.argv = request.program;
    if (plan.bindProgram) {
        plan.argv[0] = "/prog/" + baseName(program);
        plan.programFd = detachedCopy(plan.programFd, program);
    }

    for (const std::string& input : request.inputs) {
        BoundInput bound{baseName(input), open(input.c_str(), O_PATH | O_CLOEXEC), false};
        if (bound.fd < 0)
            quit(BadCall, "--in " + input + ": " + std::strerror(errno));
        if (fstat(bound.fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            quit(BadCall, "--in " + input + ": not a regular file or a folder");
        if (!plainName(bound.name))
            quit(BadCall, "--in " + input + ": has no name of its own");
        for (const BoundInput& other : plan.inputs)
            if (other.name == bound.name)
                quit(BadCall, "--in " + input + ": a second file named " + bound.name);
        bound.folder = S_ISDIR(st.st_mode);
        bound.fd = detachedCopy(bound.fd, input);
        plan.inputs.push_back(bound);
    }
    if (!request.dir.empty()) {
        plan.keepDirFd = open(request.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (plan.keepDirFd < 0)
            quit(BadCall, "--dir " + request.dir + ": " +
                              (errno == ELOOP || errno == ENOTDIR ? "not a folder (a link is refused)" : std::strerror(errno)));
        if (fstat(plan.keepDirFd, &st) != 0 || st.st_uid != getuid())
            quit(BadCall, "--dir " + request.dir + ": not the caller's folder (its owner is uid " +
                              std::to_string(st.st_uid) + ")");
    }
}

// The id's lock: a file locked for the box's life and removed with it. A box
// that finds its lock file replaced after locking it tries again.
int tryId(int id)
{
    std::string path = std::string(LockFolder) + "/" + std::to_string(id) + ".lock";
    for (;;) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            quit(BoxFailed, path + ": " + std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            if (errno == EWOULDBLOCK)
                return -1;
            quit(BoxFailed, "cannot lock " + path + ": " + std::strerror(errno));
        }
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
}

int takeId(int& id)
{
    if (mkdir(LockFolder, 0700) != 0 && errno != EEXIST)
        quit(BoxFailed, std::string("cannot make ") + LockFolder + ": " + std::strerror(errno));
    struct stat st;
    if (lstat(LockFolder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
        quit(CannotBox, std::string(LockFolder) + " is not a folder that root alone may write");
    if (id >= 0) {
        int fd = tryId(id);
        if (fd < 0)
            quit(IdInUse, "box " + std::to_string(id) + " is in use");
        return fd;
    }
    for (id = 0; id <= MaxId; ++id)
        if (int fd = tryId(id); fd >= 0)
            return fd;
    quit(IdInUse, "every box id (0 to 999) is in use");
}

void releaseId(int id, int fd)
{
    unlink((std::string(LockFolder) + "/" + std::to_string(id) + ".lock").c_str());
    close(fd);
}

cpu_set_t allowedCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        quit(BoxFailed, std::string("sched_getaffinity: ") + std::strerror(errno));
    return allowed;
}

// The core of box ID among those the caller may use, unless one was asked.
int chooseCore(int id, int asked, const cpu_set_t& allowed)
{
    if (asked >= 0)
        return asked;
    int nth = id % CPU_COUNT(&allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && nth-- == 0)
            return cpu;
    return 0;
}

volatile sig_atomic_t stopSignal = 0;

void noteStop(int signal)
{
    stopSignal = signal;
}

std::uint64_t now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * Second + std::uint64_t(t.tv_nsec);
}

// Starts the box's init as PID 1 of a new pid namespace; the keeper's own
// later children stay in the keeper's.
pid_t startInit(const BoxPlan& plan, std::initializer_list<int> keepersOwn)
{
    int ownPidNs = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (ownPidNs < 0 || unshare(CLONE_NEWPID) != 0)
        quit(BoxFailed, std::string("cannot make a pid namespace: ") + std::strerror(errno));
    pid_t init = fork();
    if (init == 0) {
        for (int fd : keepersOwn)
            close(fd);
        runInit(plan);
    }
    int saved = errno;
    if (setns(ownPidNs, CLONE_NEWPID) != 0)
        quit(BoxFailed, std::string("cannot return to the keeper's pid namespace: ") + std::strerror(errno));
    close(ownPidNs);
    if (init < 0)
        quit(BoxFailed, std::string("cannot start the box: fork: ") + std::strerror(saved));
    return init;
}

struct Outcome {
    bool started = false, ended = false;
    int waitStatus = 0;
    std::uint64_t wall = 0;
    std::string failure;  // the box's own failure
    int cannotRun = 0;    // errno of a program that could not be run
    const char* limitHit = nullptr;  // the limit the keeper ended the box at
    std::vector<std::string> kept;
};

bool readMessage(int fd, Message& message)
{
    ssize_t n;
    while ((n = read(fd, &message, sizeof message)) < 0 && errno == EINTR) {
    }
    return n == ssize_t(sizeof message);
}

// Waits for the box to end, holding it to its CPU time and wall clock. The
// CPU time of a box on one core grows no faster than the clock, so sleeping
// for the CPU time left never oversleeps the limit by more than a wake-up;
// unpinned, the box may use every core at once and the sleep is shortened
// to match.
void supervise(const Request& request, Cgroup& cgroup, int report, unsigned cores, const sigset_t& waitMask,
               Outcome& outcome)
{
    std::uint64_t start = 0, killedAt = 0;
    constexpr std::uint64_t SetupTime = 30 * Second, EndTime = 10 * Second, Floor = 1'000'000;
    std::uint64_t opened = now();
    for (;;) {
        std::uint64_t t = now(), wait = 50'000'000;
        if (killedAt) {
            if (t - killedAt > EndTime) {
                outcome.failure = "the box's processes did not end within 10 s of SIGKILL";
                return;
            }
        } else if (stopSignal) {
            outcome.limitHit = "stop";
            cgroup.killAll();
            killedAt = t;
            continue;
        } else if (!outcome.started) {
            if (t - opened > SetupTime) {
                outcome.failure = "the box was not set up within 30 s";
                return;
            }
        } else {
            std::uint64_t used = 0;
            if (!cgroup.cpuTime(used)) {
                outcome.failure = "cannot read the box's CPU time";
                cgroup.killAll();
                killedAt = t;
                continue;
            }
            const char* limit = used >= request.cpuTime ? "cpu-time" : t - start >= request.wallTime ? "wall-time" : nullptr;
            if (limit) {
                outcome.limitHit = limit;
                cgroup.killAll();
                killedAt = t;
                continue;
            }
            wait = std::min((request.cpuTime - used) / cores, request.wallTime - (t - start));
            wait = std::max(wait, Floor);
        }
        struct pollfd pfd = {report, POLLIN, 0};
        struct timespec timeout = {time_t(wait / Second), long(wait % Second)};
        int ready = ppoll(&pfd, 1, &timeout, &waitMask);
        if (ready < 0 && errno != EINTR) {
            outcome.failure = std::string("ppoll: ") + std::strerror(errno);
            return;
        }
        if (ready <= 0)
            continue;
        Message message;
        if (!readMessage(report, message)) {
            if (outcome.failure.empty())
                outcome.failure = "the box's init ended without a report";
            return;
        }
        message.text[sizeof message.text - 1] = '\0';
        switch (message.kind) {
        case Message::SetupFailed:
            outcome.failure = "cannot set up the box: " + std::string(message.text) + ": " + std::strerror(message.value);
            return;
        case Message::CannotRun:
            outcome.cannotRun = message.value;
            return;
        case Message::Started:
            outcome.started = true;
            start = now();
            break;
        case Message::Kept:
            outcome.kept.push_back(message.text);
            break;
        case Message::Ended:
            outcome.ended = true;
            outcome.waitStatus = message.value;
            outcome.wall = std::uint64_t(message.wallNanoseconds);
            return;
        }
    }
}

std::string seconds(std::uint64_t nanoseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(nanoseconds / Second),
                  static_cast<unsigned long long>(nanoseconds % Second / 1000));
    return text;
}

std::string signalName(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "SIG" + std::to_string(signal);
}

// Which limit ended the run: the keeper's own kill first, then what the
// kernel's measures and the program's end say.
const char* limitOf(const Request& request, const Outcome& outcome, const CgroupUsage& usage)
{
    if (outcome.limitHit)
        return outcome.limitHit;
    bool clean = WIFEXITED(outcome.waitStatus) && WEXITSTATUS(outcome.waitStatus) == 0;
    int signal = WIFSIGNALED(outcome.waitStatus) ? WTERMSIG(outcome.waitStatus) : 0;
    // The kernel's own SIGXCPU (RLIMIT_CPU, past the limit by seconds) is
    // counted here too; one the program sent itself is no limit's.
    if (usage.cpuTotal >= request.cpuTime)
        return "cpu-time";
    if (outcome.wall >= request.wallTime)
        return "wall-time";
    // The box as a whole ran out of memory: on cgroup v2 the kernel ends it
    // whole, on v1 it kills one process, which may not be the program.
    if (usage.oomKills > 0)
        return "memory";
    if (signal == SIGXFSZ)
        return "file-size";
    if (usage.forksRefused > 0 && !clean)
        return "processes";
    return "none";
}

std::string measures(int id, const Request& request, const Outcome& outcome, const CgroupUsage& usage)
{
    std::string text = "box=" + std::to_string(id) + "\n";
    if (WIFEXITED(outcome.waitStatus)) {
        text += "status=exited\nexit-code=" + std::to_string(WEXITSTATUS(outcome.waitStatus)) + "\n";
    } else {
        int signal = WTERMSIG(outcome.waitStatus);
        text += "status=signaled\nsignal=" + std::to_string(signal) + "\nsignal-name=" + signalName(signal) + "\n";
    }
    text += std::string("limit=") + limitOf(request, outcome, usage) + "\n";
    text += "cpu-time=" + seconds(usage.cpuTotal) + "\ncpu-user=" + seconds(usage.cpuUser) +
            "\ncpu-system=" + seconds(usage.cpuSystem) + "\nwall-time=" + seconds(outcome.wall) +
            "\nmemory-peak=" + std::to_string(usage.memoryPeak) + "\noom-kills=" + std::to_string(usage.oomKills) + "\n";
    for (std::size_t i = 0; i < request.keep.size() && i < outcome.kept.size(); ++i)
        text += "kept." + request.keep[i] + "=" + outcome.kept[i] + "\n";
    return text;
}

// The caller's dispositions are not the keeper's: an ignored SIGCHLD would
// reap init behind its back, SIGPIPE would end it mid-report. Stop signals
// are noted, and seen only while it waits (in WAIT_MASK).
void takeSignals(sigset_t& waitMask)
{
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&stops, s);
        struct sigaction note = {};
        note.sa_handler = noteStop;
        sigaction(s, &note, nullptr);
    }
    sigprocmask(SIG_BLOCK, &stops, &waitMask);
    for (int s : {SIGHUP, SIGINT, SIGTERM})
        sigdelset(&waitMask, s);
}

// The keeper reads the box's CPU time when its clock says: at real-time
// priority it is never late for it behind the box's own processes or a busy
// machine's (measured on two loaded cores: up to 43 ms late at the normal
// priority). It sleeps but for those reads; its children start at the normal
// priority. A machine that refuses real-time priority gets the highest
// normal one.
void waitOnTime()
{
    struct sched_param realTime = {};
    realTime.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &realTime) != 0)
        setpriority(PRIO_PROCESS, 0, -20);
}

// The caller's limits of descriptors and stack are its own, not the
// keeper's: under `ulimit -n 5` the keeper could not open the box's files and
// would blame the program, under `ulimit -s 16` it would crash. It raises
// both for itself as far as it may (beyond the hard limit only with
// CAP_SYS_RESOURCE), and below what it needs refuses with one line; the
// program's own limits are the options'.
void enoughForTheKeeper()
{
    struct Need {
        int resource;
        rlim_t wanted, least;
        const char* what;
    };
    for (const Need& need : {Need{RLIMIT_NOFILE, 256, 64, "descriptor limit (ulimit -n) of 64"},
                             Need{RLIMIT_STACK, 8 * MiB, 1 * MiB, "stack limit (ulimit -s) of 1 MiB"}}) {
        struct rlimit r;
        if (getrlimit(need.resource, &r) != 0 || r.rlim_cur >= need.wanted)
            continue;
        struct rlimit raised = {need.wanted, std::max(r.rlim_max, need.wanted)};
        if (setrlimit(need.resource, &raised) == 0)
            continue;
        raised = {std::min(r.rlim_max, need.wanted), r.rlim_max};
        if (raised.rlim_cur < need.least || setrlimit(need.resource, &raised) != 0) {
            // Written as it stands: printf's formatting of an unbuffered
            // stream takes more stack than a 16 KiB limit leaves.
            std::string line = std::string("judgekit-box: the keeper needs a ") + need.what + " at least, and may not raise it\n";
            ssize_t ignored = write(2, line.data(), line.size());
            (void)ignored;
            _exit(CannotBox);
        }
    }
}

// The program's limits are set in the box within the caller's hard limits:
// one above them is raised here where the keeper may, refused otherwise.
// (RLIMIT_CPU is a backstop, seconds past the keeper's own clock.)
void fitLimits(const Request& request, std::uint64_t cpuBackstop)
{
    struct Fit {
        int resource;
        std::uint64_t value;
        const char* option;
    };
    for (const Fit& fit : {Fit{RLIMIT_FSIZE, request.fileSize, "--file-size"}, Fit{RLIMIT_NOFILE, request.openFiles, "--open-files"},
                           Fit{RLIMIT_STACK, request.stack, "--stack"}, Fit{RLIMIT_AS, request.addressSpace, "--address-space"},
                           Fit{RLIMIT_CPU, cpuBackstop + 1, "--cpu-time"}}) {
        struct rlimit r;
        if (fit.value == 0 || getrlimit(fit.resource, &r) != 0 || r.rlim_max >= fit.value)
            continue;
        struct rlimit raised = {r.rlim_cur, fit.value};
        if (setrlimit(fit.resource, &raised) != 0)
            quit(BadCall, std::string(fit.option) + " needs a hard limit of " + std::to_string(fit.value) +
                              ", above the caller's (" + std::to_string(r.rlim_max) + "), which the keeper may not raise");
    }
}

// What the box's init needs besides the files openFiles opened.
void completePlan(const Request& request, int id, BoxPlan& plan)
{
    plan.id = id;
    plan.uid = FirstUid + unsigned(id);
    plan.gid = plan.uid;
    plan.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/box"};
    for (const std::string& entry : request.env) {
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(plan.env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        plan.env.push_back(entry);
    }
    plan.keep = request.keep;
    plan.fileSize = request.fileSize;
    plan.openFiles = request.openFiles;
    plan.stack = request.stack;
    plan.addressSpace = request.addressSpace;
    plan.cpuBackstopSeconds = request.cpuTime / Second + 2;
    plan.tmpSize = request.tmpSize;
    plan.tmpInodes = request.tmpInodes;
}

// The box's end as its caller reads it: a line and a status, or the measures.
int report(const Request& request, int id, const Outcome& outcome, bool measured, const CgroupUsage& usage,
           const std::string& error, int measuresFd)
{
    if (outcome.cannotRun) {
        std::string why = std::strerror(outcome.cannotRun);
        if (outcome.cannotRun == ENOENT)
            why += " (its interpreter or loader is not in the box)";
        quit(CannotStart, "cannot run " + request.program[0] + ": " + why);
    }
    if (!outcome.failure.empty())
        quit(BoxFailed, outcome.failure);
    if (outcome.limitHit && std::strcmp(outcome.limitHit, "stop") == 0)
        quit(Stopped, "stopped by " + signalName(stopSignal) + "; the box has ended");
    if (!measured)
        quit(BoxFailed, error.empty() ? "the box ended without its measures" : error);
    std::string text = measures(id, request, outcome, usage);
    if (write(measuresFd, text.data(), text.size()) != ssize_t(text.size()))
        quit(BoxFailed, std::string("cannot write the measures: ") + std::strerror(errno));
    return Ran;
}

}  // namespace

// The whole run, in a frame of its own: main's frame stays small enough to
// raise the stack limit before a large one is needed.
[[gnu::noinline]] static int run(int argc, char** argv)
{
    Request request = parseOptions(argc, argv);
    if (geteuid() != 0)
        quit(CannotBox, "must run as root: it makes namespaces, cgroups and a uid of the box's own");
    sigset_t waitMask;
    takeSignals(waitMask);
    waitOnTime();

    BoxPlan plan;
    openFiles(request, plan);
    int measuresFd = 1;
    openStreams(request, plan, measuresFd);
    cpu_set_t cores = allowedCores();
    if (request.cpu >= 0 && !CPU_ISSET(request.cpu, &cores))
        quit(BadCall, "--cpu " + std::to_string(request.cpu) + ": not a core this caller may use");

    struct statfs fs;
    bool v2 = statfs("/sys/fs/cgroup", &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
    int id = request.id;
    int lock = takeId(id);
    std::string error;
    std::unique_ptr<Cgroup> cgroup = v2 ? openCgroupV2(id, FirstUid + unsigned(id), error)
                                        : openCgroupV1(id, FirstUid + unsigned(id), error);
    if (!cgroup) {
        releaseId(id, lock);
        quit(CannotBox, error);
    }
    CgroupLimits limits{request.memory, request.processes, chooseCore(id, request.cpu, cores)};
    completePlan(request, id, plan);
    fitLimits(request, plan.cpuBackstopSeconds);
    int lifeline[2], reports[2], join[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, join) != 0)
        quit(BoxFailed, std::string("pipe: ") + std::strerror(errno));
    plan.lifeline = lifeline[0];
    plan.report = reports[1];
    plan.joinChannel = join[1];

    // The box's init makes its namespaces and root while the keeper makes
    // its cgroup.
    pid_t init = startInit(plan, {lifeline[1], reports[0], join[0]});
    close(reports[1]);
    close(lifeline[0]);
    close(join[1]);
    bool created = cgroup->create(limits, error);
    if (created && !sendDescriptors(join[0], cgroup->joinFiles())) {
        error = std::string("cannot give the box its cgroup: ") + std::strerror(errno);
        created = false;
    }
    close(join[0]);
    if (!created) {
        kill(init, SIGKILL);
        while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::string ignored;
        cgroup->remove(ignored);
        releaseId(id, lock);
        quit(BoxFailed, error);
    }
    unsigned busyCores = cgroup->pins() ? 1 : unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    Outcome outcome;
    supervise(request, *cgroup, reports[0], busyCores, waitMask, outcome);

    // Whatever happened, the box ends here: init and so every process of
    // its namespace, then anything left in the cgroup. When init reported
    // the end, it has reaped every process of the box already, and its own
    // end (its namespaces taken down) goes on while the cgroup is measured
    // and removed.
    kill(init, SIGKILL);
    if (!cgroup->empty())
        cgroup->killAll();
    CgroupUsage usage;
    bool measured = outcome.ended && cgroup->usage(usage, error);
    std::string removal;
    if (!cgroup->remove(removal) && outcome.failure.empty())
        outcome.failure = removal;
    cgroup.reset();
    while (waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
    }
    releaseId(id, lock);
    return report(request, id, outcome, measured, usage, error, measuresFd);
}

int main(int argc, char** argv)
{
    enoughForTheKeeper();
    return run(argc, argv);
}
