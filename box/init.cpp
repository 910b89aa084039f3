// The box's init: PID 1 of the box's pid namespace, root in namespaces of
// mounts, network, IPC and host name of its own. It makes the box's root
// (every privileged step here, in a fixed order), starts the program as the
// box's uid with nothing of root left, reaps every process of the box, and
// once the program has ended, ends whatever it left, copies the kept files
// out and tells the keeper. It stays root and not dumpable, so the program,
// of another uid, can neither trace it nor signal it.
#include "init.h"
#include "descriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/close_range.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

namespace {

// The new root is put together on a tmpfs mounted here, in the box's own
// mount namespace: the host's folder is only hidden, never touched.
const std::string Staging = "/tmp";

int reportFd = -1;

void send(Message::Kind kind, int value, const std::string& text, std::int64_t wall = 0)
{
    Message message{};
    message.kind = kind;
    message.value = value;
    message.wallNanoseconds = wall;
    std::strncpy(message.text, text.c_str(), sizeof message.text - 1);
    ssize_t ignored = write(reportFd, &message, sizeof message);
    (void)ignored;
}

// A step of the set-up failed: the keeper reports it as the box's failure.
[[noreturn]] void setupFailed(const std::string& step)
{
    send(Message::SetupFailed, errno, step);
    _exit(1);
}

void must(bool ok, const std::string& step)
{
    if (!ok)
        setupFailed(step);
}

std::int64_t now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void makeFile(const std::string& path, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    must(fd >= 0, "create " + path);
    close(fd);
}

void writeFile(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    must(fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()), "write " + path);
    close(fd);
}

// A bind mount that the box can read and run but not change.
void bindReadOnly(const std::string& source, const std::string& target)
{
    must(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind " + target);
    must(mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0,
         "make " + target + " read-only");
}

// A detached mount that the keeper made, put in its place.
void moveInto(int tree, const std::string& target)
{
    must(move_mount(tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0, "bind " + target);
    close(tree);
}

// A folder or link of the host's top level (/bin, /lib64, ...) as the host
// has it: a merged-/usr system has links into /usr, an older one folders.
void copyTopLevel(const std::string& root, const std::string& name)
{
    struct stat st;
    std::string host = "/" + name;
    if (lstat(host.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(host.c_str(), target, sizeof target - 1);
        must(n > 0, "read the link " + host);
        target[n] = '\0';
        must(symlink(target, (root + host).c_str()) == 0, "link " + host);
    } else if (S_ISDIR(st.st_mode)) {
        must(mkdir((root + host).c_str(), 0755) == 0, "make " + host);
        bindReadOnly(host, root + host);
    }
}

// What of /etc a compiled or interpreted program needs: the loader's cache,
// the alternatives that /usr/bin links through (java, ...), Java's own
// configuration, the time zone, and the box's user.
void makeEtc(const BoxPlan& plan, const std::string& root)
{
    std::string etc = root + "/etc";
    must(mkdir(etc.c_str(), 0755) == 0, "make /etc");
    struct stat st;
    if (stat("/etc/ld.so.cache", &st) == 0 && S_ISREG(st.st_mode)) {
        makeFile(etc + "/ld.so.cache", 0644);
        bindReadOnly("/etc/ld.so.cache", etc + "/ld.so.cache");
    }
    std::vector<std::string> folders = {"alternatives"};
    if (DIR* dir = opendir("/etc")) {
        while (struct dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, "java-", 5) == 0)
                folders.push_back(entry->d_name);
        closedir(dir);
    }
    for (const std::string& name : folders) {
        if (lstat(("/etc/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            must(mkdir((etc + "/" + name).c_str(), 0755) == 0, "make /etc/" + name);
            bindReadOnly("/etc/" + name, etc + "/" + name);
        }
    }
    char zone[4096];
    ssize_t n = readlink("/etc/localtime", zone, sizeof zone - 1);
    if (n > 0) {
        zone[n] = '\0';
        must(symlink(zone, (etc + "/localtime").c_str()) == 0, "link /etc/localtime");
    }
    std::string uid = std::to_string(plan.uid), gid = std::to_string(plan.gid);
    writeFile(etc + "/passwd", "root:x:0:0:root:/:/usr/sbin/nologin\nbox:x:" + uid + ":" + gid + ":box:/box:/usr/sbin/nologin\n");
    writeFile(etc + "/group", "root:x:0:\nbox:x:" + gid + ":\n");
    writeFile(etc + "/hosts", "127.0.0.1 localhost box\n::1 localhost\n");
}

// A /dev of the five harmless devices, bound from the host's.
void makeDev(const std::string& root)
{
    std::string dev = root + "/dev";
    must(mkdir(dev.c_str(), 0755) == 0, "make /dev");
    must(mount("box-dev", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k,nr_inodes=64,mode=0755") == 0,
         "mount /dev");
    for (const char* name : {"null", "zero", "full", "random", "urandom"}) {
        std::string target = dev + "/" + name;
        makeFile(target, 0666);
        must(mount(("/dev/" + std::string(name)).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0,
             "bind /dev/" + std::string(name));
    }
    const char* links[][2] = {{"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"},
                              {"stderr", "/proc/self/fd/2"}, {"shm", "/tmp"}};
    for (const auto& link : links)
        must(symlink(link[1], (dev + "/" + link[0]).c_str()) == 0, "link /dev/" + std::string(link[0]));
    must(mount(nullptr, dev.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr) == 0,
         "make /dev read-only");
}

void mountScratch(const std::string& target, const BoxPlan& plan, const std::string& mode, bool owned)
{
    std::string options = "size=" + std::to_string(plan.tmpSize) + ",nr_inodes=" + std::to_string(plan.tmpInodes) +
                          ",mode=" + mode;
    if (owned)
        options += ",uid=" + std::to_string(plan.uid) + ",gid=" + std::to_string(plan.gid);
    must(mkdir(target.c_str(), 0755) == 0, "make " + target);
    must(mount("box-tmp", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0, "mount " + target);
}

// The box's root: read-only, of the system's programs and libraries, /etc's
// few files, /dev's five devices, its own /proc, and two capped tmpfs: /tmp
// and the run folder /box, where the inputs lie read-only.
void makeRoot(const BoxPlan& plan)
{
    must(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make the mounts private");
    const std::string& root = Staging;
    must(mount("box-root", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,nr_inodes=256,mode=0755") == 0,
         "mount the root");
    must(mkdir((root + "/usr").c_str(), 0755) == 0, "make /usr");
    bindReadOnly("/usr", root + "/usr");
    for (const char* name : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"})
        copyTopLevel(root, name);
    makeEtc(plan, root);
    makeDev(root);
    must(mkdir((root + "/proc").c_str(), 0555) == 0, "make /proc");
    mountScratch(root + "/tmp", plan, "1777", false);
    mountScratch(root + "/box", plan, "0755", true);
    for (const BoundInput& input : plan.inputs) {
        std::string target = root + "/box/" + input.name;
        if (input.folder)
            must(mkdir(target.c_str(), 0555) == 0, "make /box/" + input.name);
        else
            makeFile(target, 0444);
        moveInto(input.fd, target);
    }
    if (plan.bindProgram) {
        must(mkdir((root + "/prog").c_str(), 0755) == 0, "make /prog");
        makeFile(root + plan.argv[0], 0555);
        moveInto(plan.programFd, root + plan.argv[0]);
    }
    // The old root goes: pivot_root(".", ".") stacks it on the new one, and
    // the detach takes it away with every mount of the host.
    must(chdir(root.c_str()) == 0, "enter the root");
    must(syscall(SYS_pivot_root, ".", ".") == 0, "pivot_root");
    must(umount2(".", MNT_DETACH) == 0, "detach the host's mounts");
    must(chdir("/") == 0, "enter the root");
    // The box's uid sees its own processes only: init (root) is hidden, and
    // with it the keeper's command line that init inherited.
    must(mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=invisible") == 0, "mount /proc");
    must(mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0,
         "make the root read-only");
    must(sethostname("box", 3) == 0 && setdomainname("box", 3) == 0, "name the host");
}

#if defined(__x86_64__)
constexpr std::uint32_t OwnArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t OwnArch = AUDIT_ARCH_AARCH64;
#elif defined(__s390x__)
constexpr std::uint32_t OwnArch = AUDIT_ARCH_S390X;
#else
#error "the box's system-call filter knows no audit arch for this processor"
#endif

// The kernel's keyrings of a uid outlive its processes: a key that one run
// of box N adds to its user keyring, the next run of box N could read. The
// box's only system-call filter makes the three keyring calls fail with
// ENOSYS, as on a kernel without keys; a call of another processor's
// convention (x32, 32-bit) ends the process.
bool denyKeyrings()
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OwnArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#if defined(__x86_64__)
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // the x32 calls
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_add_key, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_request_key, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_keyctl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct StartFailure {
    int error;
    char step[64];
};

[[noreturn]] void startFailed(int channel, const char* step)
{
    StartFailure failure{errno, {}};
    std::strncpy(failure.step, step, sizeof failure.step - 1);
    ssize_t ignored = write(channel, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

void limit(int resource, std::uint64_t value, int channel)
{
    struct rlimit r = {value, value};
    if (setrlimit(resource, &r) != 0)
        startFailed(channel, "set a resource limit");
}

// The program's process, from fork to exec: into the box's cgroup while
// init still makes the root and the keeper the cgroup (making a cgroup, and
// moving a process into one, can wait for the kernel's other processors for
// milliseconds), then, once the root is made, its descriptors and limits,
// and root given up for good.
[[noreturn]] void startProgram(const BoxPlan& plan, int channel, int rootMade)
{
    // The keeper sends the files once the cgroup is made; nothing, when it
    // could not make it (and ends the box).
    std::vector<int> joinFiles = receiveDescriptors(plan.joinChannel);
    if (joinFiles.empty())
        _exit(127);
    for (int fd : joinFiles) {
        if (write(fd, "0", 1) != 1)
            startFailed(channel, "join the box's cgroup");
        close(fd);
    }
    // A process group of its own keeps a terminal's signals for the keeper's
    // group from the box. Not a session: setsid makes the scheduler a task
    // group of its own, which costs milliseconds a run.
    if (unshare(CLONE_NEWCGROUP) != 0 || setpgid(0, 0) != 0)
        startFailed(channel, "take a cgroup namespace and a process group");
    // pivot_root moves this process's root with init's; init's end ends it.
    char made = 0;
    while (read(rootMade, &made, 1) < 0 && errno == EINTR) {
    }
    if (made != 'r')
        _exit(127);
    // Dispositions and the mask that the box's caller left in place must
    // not reach the program: an ignored SIGPIPE or a blocked SIGTERM would
    // change how it runs.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Above the standard three first: any of the files may itself be 0, 1 or 2.
    int in = fcntl(plan.stdinFd, F_DUPFD, 10), out = fcntl(plan.stdoutFd, F_DUPFD, 10),
        err = fcntl(plan.stderrFd, F_DUPFD, 10), report = fcntl(channel, F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || err < 0 || report < 0 || dup2(in, 0) != 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2 ||
        dup3(report, 3, O_CLOEXEC) != 3 || syscall(SYS_close_range, 4, ~0U, 0) != 0)
        startFailed(channel, "set up the standard streams");
    channel = 3;
    limit(RLIMIT_CORE, 0, channel);
    limit(RLIMIT_FSIZE, plan.fileSize, channel);
    limit(RLIMIT_NOFILE, plan.openFiles, channel);
    limit(RLIMIT_STACK, plan.stack, channel);
    if (plan.addressSpace)
        limit(RLIMIT_AS, plan.addressSpace, channel);
    struct rlimit cpu = {plan.cpuBackstopSeconds, plan.cpuBackstopSeconds + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0)
        startFailed(channel, "set a resource limit");
    for (int cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL)
            startFailed(channel, "drop the capabilities");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(plan.gid, plan.gid, plan.gid) != 0 || setresuid(plan.uid, plan.uid, plan.uid) != 0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        startFailed(channel, "give up root");
    if (!denyKeyrings())
        startFailed(channel, "filter the keyring calls");
    if (chdir("/box") != 0)
        startFailed(channel, "enter /box");
    umask(022);
    std::vector<char*> argv, env;
    for (const std::string& a : plan.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : plan.env)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    execve(argv[0], argv.data(), env.data());
    startFailed(channel, "exec");
}

// Copies IN's data from AT to END into OUT at the same place; false with
// errno on failure.
bool copyRange(int in, int out, off_t at, off_t end)
{
    char buffer[65536];
    while (at < end) {
        ssize_t n = pread(in, buffer, std::size_t(std::min<off_t>(end - at, off_t(sizeof buffer))), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (pwrite(out, buffer, std::size_t(n), at) != n)
            return false;
        at += n;
    }
    return true;
}

// A kept file of the run folder, into the caller's folder: a regular file
// only, never followed through a link, never waited on as a FIFO. Its holes
// stay holes, so that a sparse file of a terabyte takes what the run folder
// could hold, no more.
std::string copyOut(const std::string& name, int dirFd)
{
    int in = open(("/box/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return errno == ENOENT ? "missing" : "not a regular file";
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return "not a regular file";
    }
    int out = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return std::string("cannot be written: ") + std::strerror(errno);
    }
    std::string outcome = "copied";
    for (off_t at = 0; at < st.st_size;) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0)
            break;  // the rest is a hole
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0 || !copyRange(in, out, data, hole)) {
            outcome = std::string("cannot be copied: ") + std::strerror(errno);
            break;
        }
        at = hole;
    }
    if (outcome == "copied" && ftruncate(out, st.st_size) != 0)
        outcome = std::string("cannot be written: ") + std::strerror(errno);
    close(in);
    if (close(out) != 0 && outcome == "copied")
        outcome = std::string("cannot be written: ") + std::strerror(errno);
    return outcome;
}

}  // namespace

void runInit(const BoxPlan& plan)
{
    reportFd = plan.report;
    // The box ends with its keeper: SIGKILL to init ends every process of
    // its pid namespace. Checked once after it is asked for, in case the
    // keeper was gone already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct pollfd lifeline = {plan.lifeline, POLLIN, 0};
    if (poll(&lifeline, 1, 0) != 0)
        _exit(1);
    prctl(PR_SET_DUMPABLE, 0);
    // The keeper's priority, where it could not be real-time, is not the box's.
    setpriority(PRIO_PROCESS, 0, 0);
    must(unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) == 0, "unshare the namespaces");
    int channel[2], rootMade[2];
    must(pipe2(channel, O_CLOEXEC) == 0 && pipe2(rootMade, O_CLOEXEC) == 0, "make a pipe");
    pid_t program = fork();
    must(program >= 0, "fork the program");
    if (program == 0) {
        close(rootMade[1]);
        startProgram(plan, channel[1], rootMade[0]);
    }
    close(rootMade[0]);
    close(channel[1]);
    close(plan.joinChannel);
    makeRoot(plan);
    std::int64_t start = now();
    must(write(rootMade[1], "r", 1) == 1, "start the program");
    close(rootMade[1]);
    for (int fd : {plan.stdinFd, plan.stdoutFd, plan.stderrFd})
        close(fd);
    StartFailure failure{};
    ssize_t n;
    while ((n = read(channel[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        waitpid(program, nullptr, 0);
        errno = failure.error;
        if (std::strcmp(failure.step, "exec") == 0)
            send(Message::CannotRun, failure.error, failure.step);
        else
            send(Message::SetupFailed, failure.error, failure.step);
        _exit(1);
    }
    send(Message::Started, 0, "");

    // Every process of the box is init's child or, once orphaned, becomes
    // one. The program's end ends the rest.
    int status = 0;
    std::int64_t wall = 0;
    for (;;) {
        int st = 0;
        pid_t pid = waitpid(-1, &st, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0)
            break;
        if (pid == program) {
            status = st;
            wall = now() - start;
            kill(-1, SIGKILL);
        }
    }
    for (std::size_t i = 0; i < plan.keep.size(); ++i)
        send(Message::Kept, int(i), copyOut(plan.keep[i], plan.keepDirFd));
    send(Message::Ended, status, "", wall);
    _exit(0);
}
