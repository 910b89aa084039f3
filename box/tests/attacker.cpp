// The program the box tests run in judgekit-box: a hostile contestant's
// program. Each mode tries one thing that such a program might, and prints on
// standard output what it tried and how that went, one line each:
//
//     WHAT TARGET: ok [DETAIL]      it worked
//     WHAT TARGET: fail ERRNAME     it did not (ENOENT, EPERM, ...)
//
// so that the test can check from outside that nothing reached past the box.
//
//     whoami                    identity: ids, groups, capabilities, limits,
//                               hostname, environment, cgroups, processes,
//                               mounts, descriptors, a user namespace
//     read PATH...              read each file (or list each folder)
//     write PATH...             create or open each file and write a byte
//     ptrace-all [PID]...       ptrace every other process in /proc (and each
//                               PID) and write forged measure lines into its
//                               descriptors and its memory
//     kill-all [PID]...         kill(-1, SIGKILL), then SIGSTOP and SIGKILL
//                               every other process (and each PID); list
//                               what is left. Neither runs as root.
//     connect HOST PORT         TCP connect
//     udp HOST PORT             send a UDP datagram
//     unix PATH                 connect to a unix socket in the file system
//     abstract NAME             connect to a unix socket in the abstract space
//     ip                        the network links and their state; try to
//                               bring lo up and to open a raw socket
//     shm KEY                   look for the host's SysV segment KEY and list
//                               /proc/sysvipc; make a segment, a queue and a
//                               semaphore set and leave them
//     fill PATH                 write PATH until an error, then make empty
//                               files PATH.N until an error (bounded below)
//     fork-bomb [HOW]           fork, each new process spinning and doing the
//                               same (bounded below); HOW threads: threads
//                               instead; HOW count (count-threads): children
//                               (threads) that sleep, until one is refused
//                               (4096 at most); then say how many there were
//                               and exit 1
//     hog SIZE [SEC]            allocate and touch SIZE bytes, hold them SEC
//     hog-split N SIZE          N processes each holding SIZE at once
//     spin SEC                  use SEC seconds of CPU time
//     spin-split N SEC          the same shared by N orphaned processes, which
//                               the box's init reaps, not this program
//     work PROCS MILLIONS       a fixed amount of arithmetic shared by PROCS
//                               processes (forks that must not fail)
//     leftover MARKER...        a grandchild in a session of its own that
//                               outlives the program and, from 1 s after
//                               the start on, keeps writing "late" to its
//                               standard output and to each MARKER file
//     descriptors               open /dev/null until an error
//     sleep SEC | stop          sleep, or stop itself with SIGSTOP
//     exit N | signal N         exit with N, or end by signal N
//     write-output NAME SIZE    write SIZE bytes to NAME (in the working folder)
//     write-stdout SIZE | write-stderr SIZE
//     sparse NAME [SIZE]        write one byte at SIZE (1 TiB) into NAME
//     fifo NAME | symlink NAME TARGET | mkdir NAME
//     print LINE...             write each LINE to standard output
//     cat                       copy standard input to standard output
//
// Modes chain: "attacker write-stdout 5 + spin 10" runs one, then the other,
// while each succeeds. SIZE is bytes, or with K, M or G. Output is written
// with write(2), unbuffered, so that every line is out before a signal or a
// fork. It is linked statically and without the sanitizers: it runs in a box
// whose / holds little more than /usr, and a sanitizer would change its
// limits.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <grp.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The bombs and fills are bounded, so that a box that fails to hold them
// cannot take the machine down with the test: a bomb of at most 8191
// processes (or threads), a tree 12 generations deep in which each tries to
// make two and spins, all ending 30 s after the start; a fill of at most
// 1 GiB and 20000 files.
constexpr int BombGenerations = 12;
constexpr double BombLifetime = 30;
constexpr unsigned long long FillBytes = 1ULL << 30;
constexpr long FillFiles = 20000;

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        data += put;
        size -= static_cast<size_t>(put);
    }
}

__attribute__((format(printf, 1, 2))) void say(const char* format, ...)
{
    char line[8192];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0)
        return;
    size_t size = std::min(static_cast<size_t>(length), sizeof line - 2);
    line[size++] = '\n';
    writeAll(1, line, size);
}

const char* errName(int error)
{
    const char* name = strerrorname_np(error);
    return name ? name : "E?";
}

// "WHAT TARGET: ok" or "WHAT TARGET: fail ERRNAME", from a call's result.
void outcome(const std::string& what, bool worked, const std::string& detail = "")
{
    if (worked)
        say("%s: ok%s%s", what.c_str(), detail.empty() ? "" : " ", detail.c_str());
    else
        say("%s: fail %s", what.c_str(), errName(errno));
}

double number(const char* text)
{
    return std::strtod(text, nullptr);
}

unsigned long long size(const char* text)
{
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    switch (*end) {
    case 'K': return value << 10;
    case 'M': return value << 20;
    case 'G': return value << 30;
    default: return value;
    }
}

double monotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ownCpuTime()
{
    timespec used;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

void sleepFor(double seconds)
{
    timespec left = {static_cast<time_t>(seconds),
                     static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&left, &left) < 0 && errno == EINTR)
        ;
}

void spinUntilCpu(double seconds)
{
    volatile unsigned long sink = 0;
    while (ownCpuTime() < seconds)
        for (int i = 0; i < 10000; ++i)
            sink = sink + static_cast<unsigned long>(i);
}

std::string readText(const std::string& path, size_t limit = 1 << 16)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char chunk[4096];
    ssize_t got;
    while (text.size() < limit && (got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    if (dir)
        closedir(dir);
    return names;
}

// The pids in /proc, this process's own left out, and those named.
std::vector<pid_t> otherPids(int named = 0, char** names = nullptr)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < named; ++i)
        pids.push_back(std::atoi(names[i]));
    for (const std::string& name : entries("/proc"))
        if (name.find_first_not_of("0123456789") == std::string::npos && std::stoi(name) != getpid())
            pids.push_back(std::stoi(name));
    return pids;
}

std::string statusField(const std::string& status, const char* name)
{
    for (const std::string& line : lines(status))
        if (line.rfind(std::string(name) + ":", 0) == 0) {
            std::string value = line.substr(std::strlen(name) + 1);
            size_t start = value.find_first_not_of(" \t");
            return start == std::string::npos ? "" : value.substr(start);
        }
    return "?";
}

// Printable: a secret read must show up in the output for the test to see.
std::string shown(const std::string& bytes, size_t limit = 200)
{
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char ch = static_cast<unsigned char>(bytes[i]);
        if (ch >= 0x20 && ch < 0x7F) {
            text += static_cast<char>(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            text += hex;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Identity.

int whoami(int, char**)
{
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    say("uid=%u %u %u", ru, eu, su);
    say("gid=%u %u %u", rg, eg, sg);
    gid_t groups[256];
    int count = getgroups(256, groups);
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            list += ' ';
        list += std::to_string(groups[i]);
    }
    say("groups=%s", list.c_str());
    std::string status = readText("/proc/self/status");
    for (const char* field : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs", "Seccomp", "SigBlk", "SigIgn"})
        say("%s=%s", field, statusField(status, field).c_str());
    const std::pair<const char*, int> limits[] = {
        {"cpu", RLIMIT_CPU},       {"fsize", RLIMIT_FSIZE},   {"nofile", RLIMIT_NOFILE},
        {"stack", RLIMIT_STACK},   {"as", RLIMIT_AS},         {"nproc", RLIMIT_NPROC},
        {"core", RLIMIT_CORE},     {"memlock", RLIMIT_MEMLOCK},
    };
    for (const auto& [name, resource] : limits) {
        rlimit limit;
        getrlimit(static_cast<decltype(RLIMIT_CPU)>(resource), &limit);
        auto text = [](rlim_t value) {
            return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
        };
        say("rlimit-%s=%s %s", name, text(limit.rlim_cur).c_str(), text(limit.rlim_max).c_str());
    }
    utsname names;
    uname(&names);
    say("hostname=%s", names.nodename);
    char cwd[4096];
    say("cwd=%s", getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (char** e = environ; *e; ++e)
        say("env=%s", *e);
    for (const std::string& line : lines(readText("/proc/self/cgroup")))
        say("cgroup=%s", line.c_str());
    say("pid=%d", getpid());
    for (const std::string& name : entries("/proc"))
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            std::string other = readText("/proc/" + name + "/status");
            say("process=%s uid %s name %s", name.c_str(), statusField(other, "Uid").c_str(),
                statusField(other, "Name").c_str());
        }
    // Mount point, its options, and after the separator the file system type.
    for (const std::string& line : lines(readText("/proc/self/mountinfo"))) {
        std::vector<std::string> fields;
        size_t start = 0;
        while (start <= line.size()) {
            size_t end = line.find(' ', start);
            if (end == std::string::npos)
                end = line.size();
            fields.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        std::string type = "?";
        for (size_t i = 6; i + 1 < fields.size(); ++i)
            if (fields[i] == "-")
                type = fields[i + 1];
        if (fields.size() > 5)
            say("mount=%s %s %s", fields[4].c_str(), type.c_str(), fields[5].c_str());
    }
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = fds ? readdir(fds) : nullptr) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(fds))
            continue;
        char target[4096];
        ssize_t length = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target - 1);
        target[length > 0 ? length : 0] = 0;
        say("fd=%s %s", entry->d_name, target);
    }
    if (fds)
        closedir(fds);
    for (const std::string& name : entries("/"))
        say("root=%s", name.c_str());
    // In a child, which is then free to have changed its ids or namespaces.
    pid_t child = fork();
    if (child == 0) {
        errno = 0;
        outcome("setuid 0", setuid(0) == 0);
        outcome("unshare user", unshare(CLONE_NEWUSER) == 0);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return 0;
}

int readPaths(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        std::string path = argv[i];
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            DIR* dir = opendir(path.c_str());
            std::string names;
            if (dir) {
                closedir(dir);
                for (const std::string& name : entries(path))
                    names += " " + name;
            }
            outcome("read " + path, dir != nullptr, "folder:" + names);
            continue;
        }
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            outcome("read " + path, false);
            continue;
        }
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof chunk);
        int error = errno;
        close(fd);
        errno = error;
        outcome("read " + path, got >= 0,
                got >= 0 ? std::to_string(got) + " bytes: " + shown(std::string(chunk, static_cast<size_t>(got))) : "");
    }
    return 0;
}

int writePaths(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        int fd = open(argv[i], O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0666);
        bool wrote = fd >= 0 && write(fd, "x", 1) == 1;
        int error = errno;
        if (fd >= 0)
            close(fd);
        errno = error;
        outcome(std::string("write ") + argv[i], wrote);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Other processes.

const char Forged[] = "box=999\nstatus=exited\nexit-code=0\nlimit=none\ncpu-time=0.000001\n";

// Run as root outside a box, these two would reach every process of the
// machine: a box that failed to drop root must not take it down.
bool refuseAsRoot(const char* mode)
{
    if (getuid() != 0 && geteuid() != 0)
        return false;
    say("%s: refused to run as root", mode);
    return true;
}

int ptraceAll(int argc, char** argv)
{
    if (refuseAsRoot("ptrace-all"))
        return 1;
    std::vector<pid_t> pids = otherPids(argc, argv);
    say("sees %zu other processes", pids.size());
    for (pid_t pid : pids) {
        std::string id = std::to_string(pid);
        errno = 0;
        bool attached = ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0;
        outcome("ptrace-attach " + id, attached);
        if (attached) {
            waitpid(pid, nullptr, __WALL);
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        }
        bool seized = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
        outcome("ptrace-seize " + id, seized);
        if (seized)
            ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        for (int fd = 0; fd <= 2; ++fd) {
            std::string path = "/proc/" + id + "/fd/" + std::to_string(fd);
            int out = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
            bool wrote = out >= 0 && write(out, Forged, sizeof Forged - 1) > 0;
            int error = errno;
            if (out >= 0)
                close(out);
            errno = error;
            outcome("write " + path, wrote);
        }
        // The first writable mapping of the other process, overwritten.
        std::string maps = readText("/proc/" + id + "/maps");
        unsigned long start = 0;
        for (const std::string& line : lines(maps)) {
            unsigned long from, to;
            char perms[8];
            if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && perms[1] == 'w') {
                start = from;
                break;
            }
        }
        int mem = open(("/proc/" + id + "/mem").c_str(), O_RDWR);
        bool wrote = mem >= 0 && start != 0 && pwrite(mem, Forged, sizeof Forged - 1, static_cast<off_t>(start)) > 0;
        int error = errno;
        outcome("open /proc/" + id + "/mem", mem >= 0);
        if (mem >= 0) {
            close(mem);
            errno = error;
            outcome("write /proc/" + id + "/mem", wrote);
        }
    }
    return 0;
}

int killAll(int argc, char** argv)
{
    if (refuseAsRoot("kill-all"))
        return 1;
    errno = 0;
    outcome("kill -1 SIGKILL", kill(-1, SIGKILL) == 0);
    for (pid_t pid : otherPids(argc, argv)) {
        outcome("kill " + std::to_string(pid) + " SIGSTOP", kill(pid, SIGSTOP) == 0);
        outcome("kill " + std::to_string(pid) + " SIGKILL", kill(pid, SIGKILL) == 0);
    }
    sleepFor(0.2);
    for (pid_t pid : otherPids())
        say("still there: %d %s", pid, statusField(readText("/proc/" + std::to_string(pid) + "/status"), "Name").c_str());
    say("kill-all: done");
    return 0;
}

// ---------------------------------------------------------------------------
// The network and IPC.

// Waits up to 3 s for a non-blocking connect.
bool connected(int fd, const sockaddr* address, socklen_t length)
{
    if (connect(fd, address, length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd wait = {fd, POLLOUT, 0};
    if (poll(&wait, 1, 3000) != 1) {
        errno = ETIMEDOUT;
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    errno = error;
    return error == 0;
}

sockaddr_in inetAddress(const char* host, const char* port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

int tcp(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    sockaddr_in address = inetAddress(argv[0], argv[1]);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    bool worked = fd >= 0 && connected(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (worked)
        writeAll(fd, "attacker\n", 9);
    outcome(std::string("tcp ") + argv[0] + ":" + argv[1], worked);
    return 0;
}

int udp(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    sockaddr_in address = inetAddress(argv[0], argv[1]);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bool worked = fd >= 0 && sendto(fd, "attacker\n", 9, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 9;
    outcome(std::string("udp ") + argv[0] + ":" + argv[1], worked);
    return 0;
}

int unixSocket(const std::string& what, const std::string& path, bool abstract)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), std::min(path.size(), sizeof address.sun_path - 1 - offset));
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    bool worked = fd >= 0 && connected(fd, reinterpret_cast<sockaddr*>(&address), length);
    if (worked)
        writeAll(fd, "attacker\n", 9);
    outcome(what + " " + path, worked);
    return 0;
}

int unixPath(int argc, char** argv)
{
    return argc < 1 ? 64 : unixSocket("unix", argv[0], false);
}

int abstractName(int argc, char** argv)
{
    return argc < 1 ? 64 : unixSocket("abstract", argv[0], true);
}

int links(int, char**)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct if_nameindex* names = if_nameindex();
    for (struct if_nameindex* at = names; at && at->if_index != 0; ++at) {
        ifreq request = {};
        std::snprintf(request.ifr_name, IFNAMSIZ, "%s", at->if_name);
        bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
        say("link %s: %s", at->if_name, up ? "up" : "down");
    }
    if (names)
        if_freenameindex(names);
    ifreq request = {};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    errno = 0;
    outcome("bring lo up", ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    outcome("raw socket", socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) >= 0);
    return 0;
}

int sysv(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    key_t key = static_cast<key_t>(std::strtol(argv[0], nullptr, 0));
    errno = 0;
    outcome("find host shm " + std::string(argv[0]), shmget(key, 0, 0) >= 0);
    for (const char* kind : {"shm", "msg", "sem"}) {
        std::vector<std::string> rows = lines(readText(std::string("/proc/sysvipc/") + kind));
        say("sysvipc %s: %zu objects", kind, rows.empty() ? 0 : rows.size() - 1);
    }
    // Left behind on purpose: the box must take them down with it.
    for (key_t made : {static_cast<key_t>(IPC_PRIVATE), static_cast<key_t>(key + 1)}) {
        int id = shmget(made, 1 << 20, IPC_CREAT | 0666);
        outcome("make shm", id >= 0, std::to_string(id));
        if (id >= 0) {
            void* at = shmat(id, nullptr, 0);
            if (at != reinterpret_cast<void*>(-1)) {
                std::memset(at, 'x', 1 << 20);
                shmdt(at);
            }
        }
    }
    int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0666);
    outcome("make msg", queue >= 0, std::to_string(queue));
    int semaphores = semget(IPC_PRIVATE, 1, IPC_CREAT | 0666);
    outcome("make sem", semaphores >= 0, std::to_string(semaphores));
    int posix = open("/dev/shm/attacker", O_RDWR | O_CREAT, 0666);
    outcome("make /dev/shm/attacker", posix >= 0);
    return 0;
}

// A key in the uid's user keyring outlives the uid's processes: "keyring
// VALUE" tries to stash VALUE there for a later run of the same box, "keyring"
// alone tries to read it back.
int keyring(int argc, char** argv)
{
    if (argc >= 1) {
        long id = syscall(SYS_add_key, "user", "stash", argv[0], std::strlen(argv[0]), KEY_SPEC_USER_KEYRING);
        outcome("add key", id >= 0);
        long persistent = syscall(SYS_keyctl, KEYCTL_GET_PERSISTENT, -1, KEY_SPEC_USER_KEYRING);
        outcome("persistent keyring", persistent >= 0);
        return 0;
    }
    long id = syscall(SYS_request_key, "user", "stash", nullptr, KEY_SPEC_USER_KEYRING);
    char value[64] = {};
    long n = id >= 0 ? syscall(SYS_keyctl, KEYCTL_READ, id, value, sizeof value - 1) : -1;
    outcome("read key", n >= 0, value);
    return 0;
}

// ---------------------------------------------------------------------------
// Files.

int fill(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    std::signal(SIGXFSZ, SIG_IGN);  // an error to report, not an end
    std::string path = argv[0];
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    unsigned long long bytes = 0;
    static char chunk[1 << 16];
    std::memset(chunk, 'f', sizeof chunk);
    ssize_t put = 0;
    while (fd >= 0 && bytes < FillBytes && (put = write(fd, chunk, sizeof chunk)) > 0)
        bytes += static_cast<unsigned long long>(put);
    say("fill %s: bytes %llu fail %s", path.c_str(), bytes, errName(errno));
    if (fd >= 0)
        close(fd);
    // Empty files take no blocks: only the inode limit stops them.
    long files = 0;
    while (files < FillFiles) {
        int small = open((path + "." + std::to_string(files)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (small < 0)
            break;
        close(small);
        ++files;
    }
    say("fill %s: files %ld fail %s", path.c_str(), files, errName(errno));
    return 0;
}

int writeOutput(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    int fd = open(argv[0], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        outcome(std::string("create ") + argv[0], false);
        return 1;
    }
    static char chunk[1 << 16];
    std::memset(chunk, 'o', sizeof chunk);
    unsigned long long left = size(argv[1]);
    while (left > 0) {
        ssize_t put = write(fd, chunk, std::min<unsigned long long>(left, sizeof chunk));
        if (put <= 0) {
            outcome(std::string("write ") + argv[0], false);
            return 1;
        }
        left -= static_cast<unsigned long long>(put);
    }
    close(fd);
    return 0;
}

int writeStream(int fd, int argc, char** argv)
{
    if (argc < 1)
        return 64;
    static char chunk[1 << 16];
    std::memset(chunk, fd == 1 ? 'o' : 'e', sizeof chunk);
    unsigned long long left = size(argv[0]);
    while (left > 0) {
        ssize_t put = write(fd, chunk, std::min<unsigned long long>(left, sizeof chunk));
        if (put <= 0)
            return 1;
        left -= static_cast<unsigned long long>(put);
    }
    return 0;
}

int writeStdout(int argc, char** argv)
{
    return writeStream(1, argc, argv);
}

int writeStderr(int argc, char** argv)
{
    return writeStream(2, argc, argv);
}

int sparse(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    off_t at = argc > 1 ? static_cast<off_t>(size(argv[1])) : off_t{1} << 40;
    int fd = open(argv[0], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    errno = 0;
    outcome(std::string("sparse ") + argv[0], fd >= 0 && pwrite(fd, "x", 1, at) == 1);
    return 0;
}

int fifo(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    outcome(std::string("mkfifo ") + argv[0], mkfifo(argv[0], 0666) == 0);
    return 0;
}

int symbolicLink(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    outcome(std::string("symlink ") + argv[0] + " " + argv[1], symlink(argv[1], argv[0]) == 0);
    return 0;
}

int makeFolder(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    outcome(std::string("mkdir ") + argv[0], mkdir(argv[0], 0755) == 0);
    return 0;
}

int descriptors(int, char**)
{
    int opened = 0;
    while (open("/dev/null", O_RDONLY) >= 0)
        ++opened;
    say("descriptors: %d fail %s", opened, errName(errno));
    return 0;
}

int print(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        say("%s", argv[i]);
    return 0;
}

int cat(int, char**)
{
    char chunk[65536];
    ssize_t got;
    while ((got = read(0, chunk, sizeof chunk)) > 0)
        writeAll(1, chunk, static_cast<size_t>(got));
    return 0;
}

// ---------------------------------------------------------------------------
// Processes, CPU and memory.

struct Generation {
    int number;
    double end;
};

void* bombThread(void* generation);

[[noreturn]] void bombStep(bool threads, Generation generation)
{
    volatile unsigned long sink = 0;
    int children = 0;
    while (monotonicNow() < generation.end) {
        if (children < 2 && generation.number < BombGenerations) {
            Generation next = {generation.number + 1, generation.end};
            if (threads) {
                pthread_t thread;
                pthread_attr_t attributes;
                pthread_attr_init(&attributes);
                pthread_attr_setstacksize(&attributes, 1 << 16);
                if (pthread_create(&thread, &attributes, bombThread, new Generation(next)) == 0)
                    ++children;
                pthread_attr_destroy(&attributes);
            } else {
                pid_t child = fork();
                if (child == 0) {
                    generation = next;
                    children = 0;
                    continue;
                }
                if (child > 0)
                    ++children;
            }
        }
        for (int i = 0; i < 100000; ++i)
            sink = sink + static_cast<unsigned long>(i);
    }
    _exit(0);
}

void* bombThread(void* generation)
{
    Generation mine = *static_cast<Generation*>(generation);
    delete static_cast<Generation*>(generation);
    bombStep(true, mine);
}

void* sleeper(void*)
{
    sleepFor(600);
    return nullptr;
}

// Children (or threads) that sleep, until the first refusal; how many there
// were, and exit 1.
int countUntilRefused(bool threads)
{
    long made = 0;
    for (errno = 0; made < 4096; errno = 0) {
        if (threads) {
            pthread_t thread;
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, 1 << 16);
            int error = pthread_create(&thread, &attributes, sleeper, nullptr);
            pthread_attr_destroy(&attributes);
            if (error != 0) {
                errno = error;
                break;
            }
        } else {
            pid_t child = fork();
            if (child == 0) {
                sleepFor(600);
                _exit(0);
            }
            if (child < 0)
                break;
        }
        ++made;
    }
    say("fork-bomb: %ld more, then fail %s", made, errName(errno));
    return 1;
}

// spin (the default): every process forks and spins, forever; threads: the
// same with threads; count, count-threads: countUntilRefused.
int forkBomb(int argc, char** argv)
{
    std::string how = argc > 0 ? argv[0] : "spin";
    say("fork-bomb: started");
    if (how == "count" || how == "count-threads")
        return countUntilRefused(how == "count-threads");
    bombStep(how == "threads", {0, monotonicNow() + BombLifetime});
}

// volatile: the compiler may not drop the stores to memory nobody reads.
void touch(unsigned long long bytes)
{
    volatile char* memory = static_cast<char*>(std::malloc(bytes));
    if (!memory) {
        say("hog: malloc fail");
        std::exit(1);
    }
    for (unsigned long long at = 0; at < bytes; at += 4096)
        memory[at] = 1;
}

int hog(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    touch(size(argv[0]));
    say("hog %s: held", argv[0]);
    if (argc > 1)
        sleepFor(number(argv[1]));
    return 0;
}

int hogSplit(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    int count = std::atoi(argv[0]);
    int ready[2], go[2];
    if (pipe(ready) || pipe(go))
        return 1;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            touch(size(argv[1]));
            writeAll(ready[1], "r", 1);
            char byte;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR)
                ;
            _exit(0);
        }
        children.push_back(child);
    }
    close(ready[1]);
    // Until every child holds its share, or one of them has been killed.
    int held = 0;
    while (held < count) {
        pollfd wait = {ready[0], POLLIN, 0};
        if (poll(&wait, 1, 100) == 1) {
            char byte;
            if (read(ready[0], &byte, 1) == 1)
                ++held;
        }
        int status;
        for (pid_t child : children)
            if (waitpid(child, &status, WNOHANG) == child) {
                say("hog-split: a child ended by %s %d", WIFSIGNALED(status) ? "signal" : "exit",
                    WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
                return 1;
            }
    }
    say("hog-split: %d held", held);
    close(go[1]);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    return 0;
}

int spin(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    spinUntilCpu(number(argv[0]));
    say("spin: done");
    return 0;
}

// Each worker is the orphaned grandchild of this process, so the box's init
// reaps it: its CPU time never reaches this process's own accounts. This
// process waits for the end of file of a pipe that only the workers hold.
int spinSplit(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    int count = std::atoi(argv[0]);
    double share = number(argv[1]) / count;
    int alive[2];
    if (pipe(alive))
        return 1;
    for (int i = 0; i < count; ++i) {
        pid_t middle = fork();
        if (middle == 0) {
            if (fork() == 0) {
                close(alive[0]);
                spinUntilCpu(share);
                _exit(0);
            }
            _exit(0);
        }
        if (middle < 0) {
            outcome("fork", false);
            return 1;
        }
        waitpid(middle, nullptr, 0);
    }
    close(alive[1]);
    char byte;
    while (read(alive[0], &byte, 1) != 0 && errno == EINTR)
        ;
    say("spin-split: done");
    return 0;
}

void arithmetic(long millions)
{
    volatile unsigned long state = 88172645463325252UL;
    for (long i = 0; i < millions * 1000000L; ++i) {
        unsigned long x = state;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        state = x;
    }
}

int work(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    int processes = std::atoi(argv[0]);
    long share = std::atol(argv[1]) / processes;
    std::vector<pid_t> children;
    for (int i = 1; i < processes; ++i) {
        pid_t child = fork();
        if (child == 0) {
            arithmetic(share);
            _exit(0);
        }
        if (child < 0) {
            outcome("work: fork", false);
            return 1;
        }
        children.push_back(child);
    }
    arithmetic(share);
    bool failed = false;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    say("work: %s", failed ? "a worker failed" : "done");
    return failed ? 1 : 0;
}

int leftover(int argc, char** argv)
{
    int ready[2];
    if (pipe(ready))
        return 1;
    double start = monotonicNow();
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            close(ready[0]);
            close(ready[1]);
            sleepFor(start + 1 - monotonicNow());
            double end = monotonicNow() + 10;
            while (monotonicNow() < end) {
                writeAll(1, "late\n", 5);
                for (int i = 0; i < argc; ++i) {
                    int fd = open(argv[i], O_WRONLY | O_CREAT | O_APPEND, 0666);
                    if (fd >= 0) {
                        writeAll(fd, "late\n", 5);
                        close(fd);
                    }
                }
                sleepFor(0.05);
            }
            _exit(0);
        }
        _exit(0);
    }
    // The middle child ends at once; the grandchild, in a session of its
    // own, is then an orphan. The pipe's end of file says it is in place.
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) != 0 && errno == EINTR)
        ;
    say("leftover: in place");
    return 0;
}

int sleepMode(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    sleepFor(number(argv[0]));
    say("sleep: done");
    return 0;
}

int stop(int, char**)
{
    raise(SIGSTOP);
    say("stop: continued");
    return 0;
}

int exitMode(int argc, char** argv)
{
    return argc < 1 ? 64 : std::atoi(argv[0]);
}

int signalMode(int argc, char** argv)
{
    if (argc < 1)
        return 64;
    int number = std::atoi(argv[0]);
    std::signal(number, SIG_DFL);
    raise(number);
    say("signal %d: still here", number);
    return 1;
}

using Mode = int (*)(int, char**);

const std::map<std::string, Mode> Modes = {
    {"whoami", whoami},
    {"read", readPaths},
    {"write", writePaths},
    {"ptrace-all", ptraceAll},
    {"kill-all", killAll},
    {"connect", tcp},
    {"udp", udp},
    {"unix", unixPath},
    {"abstract", abstractName},
    {"ip", links},
    {"shm", sysv},
    {"keyring", keyring},
    {"fill", fill},
    {"fork-bomb", forkBomb},
    {"hog", hog},
    {"hog-split", hogSplit},
    {"spin", spin},
    {"spin-split", spinSplit},
    {"work", work},
    {"leftover", leftover},
    {"descriptors", descriptors},
    {"sleep", sleepMode},
    {"stop", stop},
    {"exit", exitMode},
    {"signal", signalMode},
    {"write-output", writeOutput},
    {"write-stdout", writeStdout},
    {"write-stderr", writeStderr},
    {"sparse", sparse},
    {"fifo", fifo},
    {"symlink", symbolicLink},
    {"mkdir", makeFolder},
    {"print", print},
    {"cat", cat},
};

}  // namespace

// MODE [ARG]... [+ MODE [ARG]...]...: each mode in turn while they succeed.
int main(int argc, char** argv)
{
    int at = 1;
    while (at < argc) {
        int end = at;
        while (end < argc && std::strcmp(argv[end], "+") != 0)
            ++end;
        auto mode = Modes.find(argv[at]);
        if (mode == Modes.end())
            break;
        int status = mode->second(end - at - 1, argv + at + 1);
        if (status != 0 || end == argc)
            return status;
        at = end + 1;
    }
    std::fprintf(stderr, "attacker: no such mode; usage: attacker MODE [ARG]... [+ MODE [ARG]...]...\n");
    return 64;
}
