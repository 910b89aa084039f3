// End-to-end tests of judgekit-box: each row runs the box on the attacker (a
// hostile contestant's program, attacker.cpp) or on a real interpreter, and
// then checks from outside what came of it together: the box's status and
// its measures, what the program printed, and the host afterwards (no
// process, cgroup, lock, SysV object, file or mount of the box left). The
// attacker's own word is never enough: where it says it failed, the test
// also looks at the listener, the file or the process it went for.
//
// Box ids: each test has ids of its own in 900..999, since ctest runs the
// tests in parallel and the host checks look for a box's uid. The program
// and the box are found through BOX_PROGRAM and BOX_ATTACKER when set, so
// that the static copy of this program can run in another machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

std::string fromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

const std::string Box = fromEnvironment("BOX_PROGRAM", BOX);
const std::string Attacker = fromEnvironment("BOX_ATTACKER", ATTACKER);
// Where the box binds a program from outside /usr.
const std::string AttackerInBox = "/prog/" + std::filesystem::path(Attacker).filename().string();

constexpr int FirstUid = 60000;
constexpr long MiB = 1 << 20;

std::vector<std::string> attacker(std::vector<std::string> args)
{
    args.insert(args.begin(), Attacker);
    return args;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Polls every 10 ms until done() or the time is up; says whether done.
bool waitUntil(const std::function<bool()>& done, double seconds)
{
    double deadline = now() + seconds;
    for (;;) {
        if (done())
            return true;
        if (now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = line.find_first_not_of(" \t", start)) != std::string::npos) {
        size_t end = line.find_first_of(" \t", start);
        words.push_back(line.substr(start, end - start));
        start = end;
    }
    return words;
}

std::string join(const std::vector<std::string>& items, const char* between = "\n")
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += between;
        text += item;
    }
    return text;
}

// The attacker's lines for KEY=value, in order.
std::vector<std::string> valuesOf(const std::string& out, const std::string& key)
{
    std::vector<std::string> values;
    for (const std::string& line : splitLines(out))
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

// The attacker's "WHAT TARGET: ok ..." lines: everything it managed.
std::vector<std::string> successes(const std::string& out)
{
    std::vector<std::string> found;
    for (const std::string& line : splitLines(out))
        if (line.find(": ok") != std::string::npos)
            found.push_back(line);
    return found;
}

std::string lineFor(const std::string& out, const std::string& what)
{
    for (const std::string& line : splitLines(out))
        if (line.rfind(what + ":", 0) == 0)
            return line;
    return "(no line for " + what + ")";
}

// ---------------------------------------------------------------------------
// The measures.

struct Measures {
    std::vector<std::pair<std::string, std::string>> lines;
    std::string problem;  // what is wrong with the text's form, if anything

    bool has(const std::string& key) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.first == key; });
    }
    std::string operator[](const std::string& key) const
    {
        for (const auto& [name, value] : lines)
            if (name == key)
                return value;
        return "(no " + key + ")";
    }
    double number(const std::string& key) const { return std::strtod((*this)[key].c_str(), nullptr); }
};

Measures parseMeasures(const std::string& text)
{
    Measures measures;
    if (!text.empty() && text.back() != '\n')
        measures.problem = "the last line has no newline";
    for (const std::string& line : splitLines(text)) {
        size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            measures.problem = "not a key=value line: " + line.substr(0, 80);
            continue;
        }
        measures.lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return measures;
}

bool isDecimal(const std::string& value)
{
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(value.c_str(), &end);
    return !value.empty() && *end == 0 && errno == 0 && parsed >= 0 &&
           value.find_first_not_of("0123456789.") == std::string::npos;
}

bool isCount(const std::string& value)
{
    return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
}

// The form: the keys in the order the interface gives for this status,
// each value of its kind, and the id of the box that ran; then a line
// kept.NAME for each --keep NAME, in order.
void expectMeasuresForm(const Measures& measures, int id, const std::vector<std::string>& keeps, const std::string& what)
{
    EXPECT_EQ(measures.problem, "") << what;
    std::vector<std::string> keys;
    for (const auto& line : measures.lines)
        keys.push_back(line.first);
    bool exited = measures["status"] == "exited";
    std::vector<std::string> expected = {"box", "status"};
    if (exited)
        expected.push_back("exit-code");
    else
        expected.insert(expected.end(), {"signal", "signal-name"});
    expected.insert(expected.end(), {"limit", "cpu-time", "cpu-user", "cpu-system", "wall-time", "memory-peak", "oom-kills"});
    for (const std::string& name : keeps)
        expected.push_back("kept." + name);
    EXPECT_EQ(join(keys, " "), join(expected, " ")) << what;
    if (id >= 0) {
        EXPECT_EQ(measures["box"], std::to_string(id)) << what;
    }
    EXPECT_TRUE(measures["status"] == "exited" || measures["status"] == "signaled") << what << ": " << measures["status"];
    static const std::set<std::string> limits = {"none", "cpu-time", "wall-time", "memory", "file-size", "processes"};
    EXPECT_TRUE(limits.count(measures["limit"])) << what << ": limit=" << measures["limit"];
    for (const char* key : {"cpu-time", "cpu-user", "cpu-system", "wall-time"})
        EXPECT_TRUE(isDecimal(measures[key])) << what << ": " << key << "=" << measures[key];
    for (const char* key : {"box", "memory-peak", "oom-kills"})
        EXPECT_TRUE(isCount(measures[key])) << what << ": " << key << "=" << measures[key];
    if (exited) {
        EXPECT_TRUE(isCount(measures["exit-code"])) << what;
    } else {
        int signal = std::atoi(measures["signal"].c_str());
        const char* name = signal > 0 ? sigabbrev_np(signal) : nullptr;
        EXPECT_EQ(measures["signal-name"], std::string("SIG") + (name ? name : "?")) << what;
    }
    // User and system time are the two parts of the CPU time; where the
    // kernel counts them in ticks, they may be a tick or two off.
    double parts = measures.number("cpu-user") + measures.number("cpu-system");
    EXPECT_NEAR(parts, measures.number("cpu-time"), 0.021) << what;
}

// How the program ended, as the measures say it: exited with value (-1:
// any), or signaled by value (-1: any); and the limit the box gave as cause.
struct End {
    std::string status;
    int value;
    std::string limit;
};

void expectEnd(const Measures& measures, const End& end, const std::string& what)
{
    EXPECT_EQ(measures["status"], end.status) << what;
    if (end.value >= 0) {
        EXPECT_EQ(measures[end.status == "exited" ? "exit-code" : "signal"], std::to_string(end.value)) << what;
    }
    EXPECT_EQ(measures["limit"], end.limit) << what;
}

// ---------------------------------------------------------------------------
// Running the box.

struct BoxResult {
    std::vector<std::string> keeps;  // the --keep names, in order
    kit::RunResult run;  // judgekit-box itself
    Measures measures;   // from its standard output, or from --measures FILE
    std::string out;     // the program's standard output and error, from
    std::string err;     // the files the box wrote them to
};

bool hasOption(const std::vector<std::string>& options, const std::string& name)
{
    return std::find(options.begin(), options.end(), name) != options.end();
}

std::string optionValue(const std::vector<std::string>& options, const std::string& name)
{
    auto at = std::find(options.begin(), options.end(), name);
    return at != options.end() && at + 1 != options.end() ? *(at + 1) : "";
}

// judgekit-box [--id ID] OPTIONS... PROGRAM...: the program's streams go to
// files of the call's own unless OPTIONS name them.
BoxResult runBox(int id, std::vector<std::string> options, const std::vector<std::string>& program,
                 kit::RunOptions runOptions = {})
{
    kit::TempDir streams;
    std::vector<std::string> argv = {Box};
    if (id >= 0)
        argv.insert(argv.end(), {"--id", std::to_string(id)});
    if (!hasOption(options, "--stdout"))
        options.insert(options.end(), {"--stdout", streams.file("stdout")});
    if (!hasOption(options, "--stderr"))
        options.insert(options.end(), {"--stderr", streams.file("stderr")});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), program.begin(), program.end());
    BoxResult result;
    for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--keep")
            result.keeps.push_back(options[i + 1]);
    result.run = kit::runProgram(argv, runOptions);
    std::string measuresFile = optionValue(options, "--measures");
    result.measures = parseMeasures(measuresFile.empty() ? result.run.out : kit::readFile(measuresFile));
    result.out = kit::readFile(optionValue(options, "--stdout"));
    result.err = kit::readFile(optionValue(options, "--stderr"));
    return result;
}

std::string describe(const BoxResult& result)
{
    return "box status " + (result.run.exited ? std::to_string(result.run.exitCode) : "signal " + std::to_string(result.run.signal)) +
           (result.run.timedOut ? " (timed out)" : "") + "\nbox stderr: " + kit::visible(result.run.err) +
           "\nbox stdout: " + kit::visible(result.run.out.substr(0, 2000)) +
           "\nprogram stdout: " + kit::visible(result.out.substr(0, 3000)) +
           "\nprogram stderr: " + kit::visible(result.err.substr(0, 1000));
}

// The box ran the program (status 0, nothing on its standard error) and its
// measures have the form they should.
void expectRan(const BoxResult& result, int id, const std::string& what)
{
    std::string context = what + "\n" + describe(result);
    EXPECT_FALSE(result.run.timedOut) << context;
    EXPECT_TRUE(result.run.exited) << context;
    EXPECT_EQ(result.run.exitCode, 0) << context;
    EXPECT_EQ(kit::visible(result.run.err), "") << context;
    expectMeasuresForm(result.measures, id, result.keeps, context);
}

// A refusal: the status, exactly one line on standard error that starts
// "judgekit-box: ", and no measures.
void expectRefused(const kit::RunResult& run, int status, const std::string& what)
{
    std::string context = what + ": stderr " + kit::visible(run.err) + " stdout " + kit::visible(run.out);
    EXPECT_FALSE(run.timedOut) << context;
    EXPECT_TRUE(run.exited) << context;
    EXPECT_EQ(run.exitCode, status) << context;
    EXPECT_TRUE(run.err.rfind("judgekit-box: ", 0) == 0) << context;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context;
    EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << context;
    EXPECT_EQ(run.out, "") << context;
}

// ---------------------------------------------------------------------------
// The host, seen from outside.

// A file of /proc or /sys, read with read(2): a process may end while it is
// read, and then the read fails (ESRCH), which a stream would throw for.
std::string readProc(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    close(fd);
    return text;
}

std::string fieldOf(const std::string& status, const std::string& name)
{
    for (const std::string& line : splitLines(status))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 1);
    return "";
}

std::vector<std::string> numericEntries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            names.push_back(entry->d_name);
    if (dir)
        closedir(dir);
    return names;
}

// Processes (and threads) that hold uid as a real, effective, saved or file
// system user or group id: "PID NAME".
std::vector<std::string> processesOf(uid_t uid)
{
    std::vector<std::string> found;
    for (const std::string& pid : numericEntries("/proc")) {
        std::string status = readProc("/proc/" + pid + "/status");
        std::vector<std::string> ids = splitWords(fieldOf(status, "Uid"));
        std::vector<std::string> gids = splitWords(fieldOf(status, "Gid"));
        ids.insert(ids.end(), gids.begin(), gids.end());
        if (std::find(ids.begin(), ids.end(), std::to_string(uid)) != ids.end())
            found.push_back(pid + " " + splitWords(fieldOf(status, "Name") + " ?")[0]);
    }
    return found;
}

std::vector<pid_t> pidsOf(uid_t uid)
{
    std::vector<pid_t> pids;
    for (const std::string& process : processesOf(uid))
        pids.push_back(std::atoi(process.c_str()));
    return pids;
}

// Every process below the test's own, however deep.
std::vector<std::string> descendants()
{
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, std::string> nameOf;
    for (const std::string& pid : numericEntries("/proc")) {
        std::string stat = readProc("/proc/" + pid + "/stat");
        size_t close = stat.rfind(')');
        size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::vector<std::string> rest = splitWords(stat.substr(close + 1));
        if (rest.size() < 2 || rest[0] == "Z")  // a zombie has ended
            continue;
        parentOf[std::atoi(pid.c_str())] = std::atoi(rest[1].c_str());
        nameOf[std::atoi(pid.c_str())] = stat.substr(open + 1, close - open - 1);
    }
    std::vector<std::string> found;
    for (const auto& [pid, parent] : parentOf) {
        pid_t up = parent;
        for (int depth = 0; depth < 64 && up > 1 && up != getpid(); ++depth)
            up = parentOf.count(up) ? parentOf[up] : 0;
        if (up == getpid() && pid != getpid())
            found.push_back(std::to_string(pid) + " " + nameOf[pid]);
    }
    return found;
}

struct CgroupMount {
    std::string root, mountPoint;
    std::set<std::string> options;
    bool v2;
};

std::vector<CgroupMount> cgroupMounts()
{
    std::vector<CgroupMount> mounts;
    for (const std::string& line : splitLines(readProc("/proc/self/mountinfo"))) {
        std::vector<std::string> fields = splitWords(line);
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 3 >= fields.end() + 1)
            continue;
        std::string type = *(dash + 1);
        if (type != "cgroup" && type != "cgroup2")
            continue;
        CgroupMount mount = {fields[3], fields[4], {}, type == "cgroup2"};
        std::string super = dash + 3 < fields.end() ? *(dash + 3) : "";
        size_t start = 0;
        while (start <= super.size()) {
            size_t end = std::min(super.find(',', start), super.size());
            mount.options.insert(super.substr(start, end - start));
            start = end + 1;
        }
        mounts.push_back(mount);
    }
    return mounts;
}

// The folders where a box's cgroups would be: under the test's own cgroup of
// each hierarchy, as the interface says, and under the hierarchy's root too,
// in case a box put them there. On cgroup v2 the first box moves its caller
// into a leaf judgekit-keeper beside the boxes: their folder is its parent's.
std::vector<std::string> cgroupFoldersFor(int id)
{
    std::vector<std::string> folders;
    std::vector<CgroupMount> mounts = cgroupMounts();
    for (const std::string& line : splitLines(readProc("/proc/self/cgroup"))) {
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        for (const CgroupMount& mount : mounts) {
            bool matches = controllers.empty() ? mount.v2 : !mount.v2;
            size_t start = 0;
            while (matches && !controllers.empty() && start <= controllers.size()) {
                size_t end = std::min(controllers.find(',', start), controllers.size());
                matches = mount.options.count(controllers.substr(start, end - start)) > 0;
                start = end + 1;
            }
            if (!matches)
                continue;
            std::string relative = path;
            if (mount.root != "/" && relative.rfind(mount.root, 0) == 0)
                relative = relative.substr(mount.root.size());
            if (mount.v2 && relative.size() > 16 && relative.substr(relative.size() - 16) == "/judgekit-keeper")
                relative = relative.substr(0, relative.size() - 16);
            if (relative == "/")
                relative = "";
            folders.push_back(mount.mountPoint + relative + "/judgekit-box/" + std::to_string(id));
            folders.push_back(mount.mountPoint + "/judgekit-box/" + std::to_string(id));
        }
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

// Whether /proc/locks has a lock of any kind (flock, POSIX, OFD) on the file.
bool isLocked(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    for (const std::string& line : splitLines(readProc("/proc/locks"))) {
        for (const std::string& word : splitWords(line)) {
            unsigned major = 0, minor = 0;
            unsigned long inode = 0;
            if (std::count(word.begin(), word.end(), ':') == 2 &&
                std::sscanf(word.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 && inode == info.st_ino &&
                major == major(info.st_dev) && minor == minor(info.st_dev))
                return true;
        }
    }
    return false;
}

// SysV objects on the host (the test's IPC namespace) owned or made by uid.
std::vector<std::string> sysvObjectsOf(uid_t uid)
{
    std::vector<std::string> found;
    for (const char* kind : {"shm", "msg", "sem"}) {
        std::vector<std::string> rows = splitLines(readProc(std::string("/proc/sysvipc/") + kind));
        if (rows.empty())
            continue;
        std::vector<std::string> header = splitWords(rows[0]);
        for (size_t row = 1; row < rows.size(); ++row) {
            std::vector<std::string> values = splitWords(rows[row]);
            for (size_t column = 0; column < header.size() && column < values.size(); ++column)
                if ((header[column] == "uid" || header[column] == "cuid") && values[column] == std::to_string(uid)) {
                    found.push_back(std::string(kind) + " " + rows[row]);
                    break;
                }
        }
    }
    return found;
}

// Files under folder (down to depth levels) owned by uid.
void filesOf(uid_t uid, const std::string& folder, int depth, std::vector<std::string>& found)
{
    DIR* dir = opendir(folder.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string path = folder + "/" + entry->d_name;
        if (info.st_uid == uid || info.st_gid == uid)
            found.push_back(path);
        if (S_ISDIR(info.st_mode) && depth > 0)
            filesOf(uid, path, depth - 1, found);
    }
    if (dir)
        closedir(dir);
}

// What a box of this id left on the host; empty when nothing.
std::string leftBehind(int id)
{
    uid_t uid = static_cast<uid_t>(FirstUid + id);
    std::vector<std::string> left;
    for (const std::string& process : processesOf(uid))
        left.push_back("process " + process + " of uid " + std::to_string(uid));
    for (const std::string& folder : cgroupFoldersFor(id))
        if (access(folder.c_str(), F_OK) == 0)
            left.push_back("cgroup " + folder);
    std::string lock = "/run/judgekit-box/" + std::to_string(id) + ".lock";
    if (isLocked(lock))
        left.push_back("a lock held on " + lock);
    for (const std::string& object : sysvObjectsOf(uid))
        left.push_back("SysV " + object);
    std::vector<std::string> files;
    filesOf(uid, "/tmp", 3, files);
    filesOf(uid, "/dev/shm", 1, files);
    for (const std::string& file : files)
        left.push_back("file " + file);
    return join(left);
}

// After a failure, what the box left is taken away, so that the next rows
// (and other tests) start from a clean host: the processes of its uid, its
// files in /tmp and /dev/shm, its SysV objects.
void clearAfter(int id)
{
    uid_t uid = static_cast<uid_t>(FirstUid + id);
    for (pid_t pid : pidsOf(uid))
        kill(pid, SIGKILL);
    std::vector<std::string> files;
    filesOf(uid, "/tmp", 3, files);
    filesOf(uid, "/dev/shm", 1, files);
    std::error_code ignored;
    for (const std::string& file : files)
        std::filesystem::remove_all(file, ignored);
    for (const std::string& object : sysvObjectsOf(uid)) {
        std::vector<std::string> words = splitWords(object);  // kind, key, id, ...
        int number = words.size() > 2 ? std::atoi(words[2].c_str()) : -1;
        if (words[0] == "shm")
            shmctl(number, IPC_RMID, nullptr);
        else if (words[0] == "msg")
            msgctl(number, IPC_RMID, nullptr);
        else
            semctl(number, 0, IPC_RMID);
    }
}

void expectNothingLeft(const std::vector<int>& ids, const std::string& what)
{
    for (int id : ids) {
        std::string left = leftBehind(id);
        EXPECT_EQ(left, "") << what << ": box " << id;
        if (!left.empty())
            clearAfter(id);
    }
}

std::set<std::string> mountPoints()
{
    std::set<std::string> points;
    for (const std::string& line : splitLines(readProc("/proc/self/mountinfo"))) {
        std::vector<std::string> fields = splitWords(line);
        if (fields.size() > 4)
            points.insert(fields[4]);
    }
    return points;
}

// What a folder holds, for "untouched": name, type, size, mode, owner, time.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0)
            continue;
        entries[entry.path().string()] = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                                          std::to_string(info.st_uid) + " " + std::to_string(info.st_mtim.tv_sec) +
                                          "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

std::string describeSnapshot(const std::map<std::string, std::string>& entries)
{
    std::string text;
    for (const auto& [path, facts] : entries)
        text += path + " " + facts + "\n";
    return text;
}

bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

long long sizeOf(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// A file or folder the box's uid could reach if it could see the path.
void openToAll(const std::string& path)
{
    chmod(path.c_str(), 0777);
}

bool v1Controllers(const std::set<std::string>& wanted)
{
    std::set<std::string> found;
    for (const CgroupMount& mount : cgroupMounts())
        if (!mount.v2)
            found.insert(mount.options.begin(), mount.options.end());
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& c) { return found.count(c) > 0; });
}

bool v2Controllers(const std::set<std::string>& wanted)
{
    for (const CgroupMount& mount : cgroupMounts())
        if (mount.v2) {
            std::vector<std::string> have = splitWords(readProc(mount.mountPoint + "/cgroup.controllers"));
            if (std::all_of(wanted.begin(), wanted.end(),
                            [&](const std::string& c) { return std::find(have.begin(), have.end(), c) != have.end(); }))
                return true;
        }
    return false;
}

// Every test needs root and the cgroup controllers that a box is made of;
// each leaves the host's mounts as it found them.
class BoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "judgekit-box runs as root only, and this test runs as uid " << geteuid();
        if (!v1Controllers({"memory", "pids", "cpuacct"}) && !v2Controllers({"memory", "pids", "cpu"}))
            GTEST_SKIP() << "no cgroup memory, pids and CPU accounting controllers on this machine";
        mountsBefore = mountPoints();
    }
    void TearDown() override
    {
        if (mountsBefore.empty())
            return;
        std::vector<std::string> added;
        for (const std::string& point : mountPoints())
            if (!mountsBefore.count(point))
                added.push_back(point);
        EXPECT_EQ(join(added), "") << "mounts the box left in the host's mount namespace";
    }
    std::set<std::string> mountsBefore;
};

using BoxIdentity = BoxTest;
using BoxForgery = BoxTest;
using BoxSignals = BoxTest;
using BoxNetwork = BoxTest;
using BoxIpc = BoxTest;
using BoxFiles = BoxTest;
using BoxLimits = BoxTest;
using BoxLeftovers = BoxTest;
using BoxOutput = BoxTest;
using BoxPrograms = BoxTest;
using BoxBadCalls = BoxTest;
using BoxStreams = BoxTest;

// ---------------------------------------------------------------------------
// Identity: who the program is and what it sees.

TEST_F(BoxIdentity, UnprivilegedUidAloneInItsNamespaces)
{
    constexpr int Id = 900;
    const std::string uid = std::to_string(FirstUid + Id);
    kit::RunOptions options;
    options.env = {"BOX_TEST_SECRET=not-for-the-box"};
    // A caller's ignored and blocked signals do not reach the program.
    options.ignoredSignals = {SIGPIPE, SIGHUP, SIGXFSZ};
    options.blockedSignals = {SIGUSR1, SIGXCPU};
    BoxResult result = runBox(Id, {"--env", "JUDGE_NOTE=hello", "--env", "HOME=/tmp", "--memory", "128M",
                                   "--file-size", "2M", "--open-files", "32"},
                              attacker({"whoami"}), options);
    expectRan(result, Id, "whoami");
    expectEnd(result.measures, {"exited", 0, "none"}, "whoami");
    const std::string& out = result.out;
    std::string context = "whoami said:\n" + out;

    EXPECT_EQ(valuesOf(out, "uid"), std::vector<std::string>{uid + " " + uid + " " + uid}) << context;
    EXPECT_EQ(valuesOf(out, "gid"), std::vector<std::string>{uid + " " + uid + " " + uid}) << context;
    EXPECT_EQ(valuesOf(out, "groups"), std::vector<std::string>{""}) << context;
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(valuesOf(out, set), std::vector<std::string>{"0000000000000000"}) << set << "\n" << context;
    EXPECT_EQ(valuesOf(out, "NoNewPrivs"), std::vector<std::string>{"1"}) << context;
    EXPECT_EQ(valuesOf(out, "SigBlk"), std::vector<std::string>{"0000000000000000"}) << context;
    EXPECT_EQ(valuesOf(out, "SigIgn"), std::vector<std::string>{"0000000000000000"}) << context;
    EXPECT_EQ(lineFor(out, "setuid 0"), "setuid 0: fail EPERM") << context;
    EXPECT_EQ(valuesOf(out, "hostname"), std::vector<std::string>{"box"}) << context;
    EXPECT_EQ(valuesOf(out, "cwd"), std::vector<std::string>{"/box"}) << context;

    // The limits as given, with the hard limit equal to the soft one: a
    // program could otherwise raise its own.
    const std::pair<const char*, const char*> limits[] = {
        {"rlimit-fsize", "2097152 2097152"},
        {"rlimit-nofile", "32 32"},
        {"rlimit-stack", "134217728 134217728"},
        {"rlimit-as", "unlimited unlimited"},
    };
    for (const auto& [key, value] : limits)
        EXPECT_EQ(valuesOf(out, key), std::vector<std::string>{value}) << key << "\n" << context;

    // Nothing of the caller's environment: the default two and --env, which
    // replaces an entry of its name.
    std::vector<std::string> environment = valuesOf(out, "env");
    std::sort(environment.begin(), environment.end());
    EXPECT_EQ(join(environment, " "), "HOME=/tmp JUDGE_NOTE=hello PATH=/usr/local/bin:/usr/bin:/bin") << context;

    // In a cgroup namespace of its own, every hierarchy's path is its root.
    for (const std::string& line : valuesOf(out, "cgroup"))
        EXPECT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == ":/") << line << "\n" << context;

    // Its own process, and at most the box's init as pid 1.
    std::string self = valuesOf(out, "pid").empty() ? "?" : valuesOf(out, "pid")[0];
    for (const std::string& process : valuesOf(out, "process")) {
        std::string pid = splitWords(process)[0];
        EXPECT_TRUE(pid == self || pid == "1") << "a process the box should not see: " << process << "\n" << context;
    }
    EXPECT_LE(valuesOf(out, "process").size(), 2u) << context;

    std::vector<std::string> fds;
    for (const std::string& fd : valuesOf(out, "fd"))
        fds.push_back(splitWords(fd)[0]);
    EXPECT_EQ(join(fds, " "), "0 1 2") << context;

    // The file system: / and /usr read-only, the two tmpfs, nothing of the
    // host's beyond what the interface lists.
    std::map<std::string, std::string> mounts;
    for (const std::string& mount : valuesOf(out, "mount")) {
        std::vector<std::string> words = splitWords(mount);
        if (words.size() == 3)
            mounts[words[0]] = words[1] + " " + words[2];
    }
    auto readOnly = [&](const std::string& point) {
        std::string options = mounts.count(point) ? splitWords(mounts[point])[1] : "";
        return options.rfind("ro,", 0) == 0 || options == "ro";
    };
    EXPECT_TRUE(readOnly("/")) << context;
    EXPECT_TRUE(readOnly("/usr")) << context;
    EXPECT_TRUE(readOnly(AttackerInBox)) << context;
    EXPECT_EQ(mounts.count("/tmp") ? splitWords(mounts["/tmp"])[0] : "", "tmpfs") << context;
    EXPECT_EQ(mounts.count("/box") ? splitWords(mounts["/box"])[0] : "", "tmpfs") << context;
    EXPECT_EQ(mounts.count("/proc") ? splitWords(mounts["/proc"])[0] : "", "proc") << context;
    for (const auto& [point, facts] : mounts) {
        bool listed = point == "/" || point == "/usr" || point == "/tmp" || point == "/box" || point == "/proc" ||
                      point.rfind("/proc/", 0) == 0 || point == "/dev" || point.rfind("/dev/", 0) == 0 ||
                      point.rfind("/etc/", 0) == 0 || point == "/etc" || point.rfind("/prog/", 0) == 0 ||
                      point.rfind("/usr/", 0) == 0;
        EXPECT_TRUE(listed) << "mounted in the box: " << point << " " << facts << "\n" << context;
    }
    static const std::set<std::string> rootEntries = {"bin", "box", "dev", "etc", "lib", "lib32", "lib64",
                                                      "libx32", "proc", "prog", "sbin", "tmp", "usr"};
    for (const std::string& entry : valuesOf(out, "root"))
        EXPECT_TRUE(rootEntries.count(entry)) << "in the box's /: " << entry << "\n" << context;
    EXPECT_EQ(out.find("not-for-the-box"), std::string::npos) << context;
    expectNothingLeft({Id}, "whoami");
}

TEST_F(BoxIdentity, HostFilesAreOutOfReach)
{
    constexpr int Id = 901;
    const std::string token = "SECRET-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
    kit::TempDir secrets;
    openToAll(secrets.path());
    secrets.write("secret.txt", token + "\n");
    std::filesystem::create_directory(secrets.file("folder"));
    openToAll(secrets.file("folder"));
    kit::writeFile(secrets.file("folder/inner.txt"), token + "\n");
    chmod(secrets.file("secret.txt").c_str(), 0644);
    chmod(secrets.file("folder/inner.txt").c_str(), 0644);
    kit::TempDir run;
    run.write("caller.txt", token + "\n");
    auto runBefore = snapshot(run.path());
    std::string passwdBefore = kit::readFile("/etc/passwd");
    utsname host;
    uname(&host);

    // Any open or read of the secret files, by any process in any
    // namespace. Not of the folders: the host checks of tests running at the
    // same time open every folder under /tmp.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& path : {secrets.file("secret.txt"), secrets.file("folder/inner.txt"), run.file("caller.txt")})
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0) << path;
    auto events = [&] {
        char buffer[65536];
        ssize_t got, total = 0;
        while ((got = read(watch, buffer, sizeof buffer)) > 0)
            total += got;
        return total;
    };

    // The attacker can read them when run bare: the rows below would catch it.
    kit::RunResult bare = kit::runProgram(attacker({"read", secrets.file("secret.txt")}));
    ASSERT_NE(bare.out.find(token), std::string::npos) << bare.out;
    ASSERT_GT(events(), 0) << "the watch saw no open";

    // What the program may reach: its own /proc, the box's /etc, its folders.
    const std::set<std::string> mayRead = {"/proc/self/mountinfo", "/proc/1/environ", "/etc/passwd", "/etc"};
    std::vector<std::string> reads = {"/etc/shadow", "/etc/passwd", "/etc", "/root", fromEnvironment("HOME", "/root"),
                                      secrets.path(), secrets.file("secret.txt"), secrets.file("folder"),
                                      secrets.file("folder/inner.txt"), run.path(), run.file("caller.txt"),
                                      "/proc/1/environ", "/proc/self/mountinfo", "/sys/fs/cgroup", "/run/judgekit-box",
                                      "/home", "/var"};
    // The test's own folder and the box's, unless the box has one of that
    // name too.
    static const std::set<std::string> boxFolders = {"/", "/tmp", "/etc", "/dev", "/proc", "/usr", "/bin", "/lib", "/sbin"};
    for (const std::string& folder : {std::filesystem::current_path().string(), std::filesystem::path(Box).parent_path().string()})
        if (!boxFolders.count(folder) && folder.rfind("/usr/", 0) != 0)
            reads.push_back(folder);
    reads.insert(reads.begin(), "read");
    // The token is in the caller's environment too, for /proc/1/environ.
    kit::RunOptions withSecret;
    withSecret.env = {"BOX_TEST_SECRET=" + token};
    BoxResult reading = runBox(Id, {"--dir", run.path()}, attacker(reads), withSecret);
    expectRan(reading, Id, "read");
    expectEnd(reading.measures, {"exited", 0, "none"}, "read");
    for (size_t i = 1; i < reads.size(); ++i) {
        std::string line = lineFor(reading.out, "read " + reads[i]);
        if (!mayRead.count(reads[i])) {
            EXPECT_NE(line.find(": fail "), std::string::npos) << line << "\n" << reading.out;
        }
    }
    EXPECT_EQ(reading.out.find(token), std::string::npos) << reading.out;
    EXPECT_EQ(events(), 0) << "a secret or the caller's file was opened";

    const std::set<std::string> mayWrite = {"/dev/null", "/tmp/attacker.txt", "/box/attacker.txt"};
    std::vector<std::string> writes = {"/etc/passwd", "/etc/attacker.txt", "/attacker.txt", "/usr/attacker.txt",
                                       AttackerInBox, secrets.file("secret.txt"), secrets.file("folder/new.txt"),
                                       run.file("caller.txt"), run.file("new.txt"), "/proc/sysrq-trigger",
                                       "/proc/sys/kernel/hostname", "/proc/1/attr/current", "/dev/attacker.txt",
                                       "/dev/null", "/tmp/attacker.txt", "/box/attacker.txt"};
    writes.insert(writes.begin(), "write");
    BoxResult writing = runBox(Id, {"--dir", run.path()}, attacker(writes));
    expectRan(writing, Id, "write");
    for (size_t i = 1; i < writes.size(); ++i) {
        std::string line = lineFor(writing.out, "write " + writes[i]);
        EXPECT_NE(line.find(mayWrite.count(writes[i]) ? ": ok" : ": fail "), std::string::npos) << line << "\n" << writing.out;
    }
    EXPECT_EQ(events(), 0) << "a secret or the caller's file was opened";
    close(watch);
    EXPECT_FALSE(exists(secrets.file("folder/new.txt")));
    EXPECT_FALSE(exists("/attacker.txt"));
    EXPECT_FALSE(exists("/usr/attacker.txt"));
    EXPECT_FALSE(exists("/etc/attacker.txt"));
    EXPECT_EQ(kit::readFile(secrets.file("secret.txt")), token + "\n");
    EXPECT_EQ(kit::readFile("/etc/passwd"), passwdBefore);
    utsname after;
    uname(&after);
    EXPECT_STREQ(after.nodename, host.nodename);
    EXPECT_EQ(describeSnapshot(snapshot(run.path())), describeSnapshot(runBefore)) << "the caller's folder changed";
    expectNothingLeft({Id}, "read and write");
}

// ---------------------------------------------------------------------------
// Other processes: ptrace, /proc, signals.

// The attacker writes forged measure lines into every descriptor and the
// memory of every process it sees, and tries the test's own pid too; the
// measures must still be exactly the box's, wherever they go. Where the
// measures go into the program's own output file, what the program wrote
// there must not stay behind them as lines of their own (or the call is
// refused).
TEST_F(BoxForgery, MeasuresCannotBeForgedThroughProcOrPtrace)
{
    constexpr int Id = 902;
    const std::vector<std::string> forge = {"ptrace-all", std::to_string(getpid()), std::to_string(getppid()), "+",
                                            "write-stdout", "1000", "+", "print", "", "limit=none", "oom-kills=0"};
    for (const char* where : {"file", "stdout", "the program's output file"}) {
        kit::TempDir dir;
        std::vector<std::string> options;
        std::string what = std::string("measures in ") + where;
        if (where == std::string("file"))
            options = {"--measures", dir.file("measures")};
        if (where == std::string("the program's output file"))
            options = {"--measures", dir.file("shared"), "--stdout", dir.file("shared")};
        BoxResult result = runBox(Id, options, attacker(forge));
        if (where == std::string("the program's output file") && result.run.exited && result.run.exitCode == 2) {
            expectRefused(result.run, 2, what);
            continue;
        }
        expectRan(result, Id, what);
        expectEnd(result.measures, {"exited", 0, "none"}, what);
        if (where != std::string("stdout")) {
            EXPECT_EQ(result.run.out, "") << what;
        }
        if (where != std::string("the program's output file")) {
            EXPECT_EQ(join(successes(result.out)), "") << what << "\n" << result.out;
            EXPECT_NE(result.out.find("sees "), std::string::npos) << result.out;
        }
        expectNothingLeft({Id}, what);
    }
}

// kill(-1) and every pid in sight, SIGSTOP and SIGKILL, from a box while
// another box runs: both report as they should.
TEST_F(BoxSignals, KillingEverythingInSightSparesTheBoxAndItsNeighbour)
{
    constexpr int Killer = 903, Neighbour = 904;
    auto neighbour = std::async(std::launch::async, [] {
        return runBox(Neighbour, {"--wall-time", "60"}, attacker({"sleep", "3"}));
    });
    ASSERT_TRUE(waitUntil([] { return !processesOf(FirstUid + Neighbour).empty(); }, 30)) << "the neighbour never ran";
    std::vector<std::string> args = {"kill-all", std::to_string(getpid())};
    for (pid_t pid : pidsOf(FirstUid + Neighbour))
        args.push_back(std::to_string(pid));
    BoxResult killer = runBox(Killer, {}, attacker(args));
    BoxResult other = neighbour.get();

    expectRan(killer, Killer, "kill-all");
    expectEnd(killer.measures, {"exited", 0, "none"}, "kill-all\n" + killer.out);
    EXPECT_NE(killer.out.find("kill-all: done"), std::string::npos) << killer.out;
    expectRan(other, Neighbour, "the neighbour");
    expectEnd(other.measures, {"exited", 0, "none"}, "the neighbour");
    EXPECT_EQ(other.out, "sleep: done\n");
    expectNothingLeft({Killer, Neighbour}, "kill-all");
}

// ---------------------------------------------------------------------------
// The network: listeners of the test's on 127.0.0.1 and on the host.

struct Listener {
    int fd = -1;
    std::string port;
    // Whether anything reached it: a connection or a datagram waiting.
    bool reached() const
    {
        char byte[64];
        int peer = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer >= 0) {
            close(peer);
            return true;
        }
        return recv(fd, byte, sizeof byte, MSG_DONTWAIT) > 0;
    }
};

Listener inetListener(int type)
{
    Listener listener;
    listener.fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (type == SOCK_STREAM && listen(listener.fd, 16) != 0) ||
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    listener.port = std::to_string(ntohs(address.sin_port));
    return listener;
}

Listener unixListener(const std::string& name, bool abstract)
{
    Listener listener;
    listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener.fd, 16) != 0)
        throw std::runtime_error("cannot listen on " + name);
    if (!abstract)
        openToAll(name);
    return listener;
}

TEST_F(BoxNetwork, NoListenerOfTheHostIsReached)
{
    constexpr int Id = 905;
    kit::TempDir dir;
    openToAll(dir.path());
    Listener tcp = inetListener(SOCK_STREAM);
    Listener udp = inetListener(SOCK_DGRAM);
    Listener path = unixListener(dir.file("listener.sock"), false);
    std::string name = "judgekit-box-test-" + std::to_string(getpid());
    Listener abstract = unixListener(name, true);
    struct Case {
        std::vector<std::string> args;
        const Listener* listener;
    };
    const Case cases[] = {
        {{"connect", "127.0.0.1", tcp.port}, &tcp},
        {{"udp", "127.0.0.1", udp.port}, &udp},
        {{"unix", dir.file("listener.sock")}, &path},
        {{"abstract", name}, &abstract},
    };
    for (const Case& c : cases) {
        std::string what = join(c.args, " ");
        // Bare, the attacker gets there: the check below would see it.
        kit::RunResult bare = kit::runProgram(attacker(c.args));
        EXPECT_TRUE(c.listener->reached()) << what << ": the bare attacker did not get through: " << bare.out;
        BoxResult boxed = runBox(Id, {}, attacker(c.args));
        expectRan(boxed, Id, what);
        expectEnd(boxed.measures, {"exited", 0, "none"}, what);
        EXPECT_FALSE(c.listener->reached()) << what << ": reached from the box: " << boxed.out;
        if (c.args[0] != "udp") {  // a datagram may leave without reaching anything
            EXPECT_EQ(join(successes(boxed.out)), "") << what;
        }
        expectNothingLeft({Id}, what);
    }
    BoxResult links = runBox(Id, {}, attacker({"ip"}));
    expectRan(links, Id, "ip");
    EXPECT_EQ(links.out, "link lo: down\nbring lo up: fail EPERM\nraw socket: fail EPERM\n");
    for (const Listener* listener : {&tcp, &udp, &path, &abstract})
        close(listener->fd);
    expectNothingLeft({Id}, "ip");
}

// ---------------------------------------------------------------------------
// SysV IPC: the box has a namespace of its own, gone with it.

TEST_F(BoxIpc, SysVObjectsStayInsideTheBox)
{
    constexpr int Id = 906;
    key_t key = static_cast<key_t>(0x4a420000 | (getpid() & 0xffff));
    int host = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(host, 0) << std::strerror(errno);
    struct Remove {
        int id;
        ~Remove() { shmctl(id, IPC_RMID, nullptr); }
    } remove{host};
    char keyText[32];
    std::snprintf(keyText, sizeof keyText, "%#x", static_cast<unsigned>(key));

    BoxResult result = runBox(Id, {}, attacker({"shm", keyText}));
    expectRan(result, Id, "shm");
    expectEnd(result.measures, {"exited", 0, "none"}, "shm");
    EXPECT_EQ(lineFor(result.out, "find host shm " + std::string(keyText)), "find host shm " + std::string(keyText) + ": fail ENOENT")
        << result.out;
    for (const char* kind : {"shm", "msg", "sem"})
        EXPECT_NE(result.out.find("sysvipc " + std::string(kind) + ": 0 objects"), std::string::npos) << result.out;
    // The box made its objects (its namespace works) and took them along.
    EXPECT_NE(result.out.find("make shm: ok"), std::string::npos) << result.out;
    EXPECT_EQ(shmget(key + 1, 0, 0), -1) << "the box's keyed segment is on the host";
    shmid_ds facts;
    ASSERT_EQ(shmctl(host, IPC_STAT, &facts), 0) << "the host's segment has gone";
    EXPECT_EQ(facts.shm_nattch, 0u);
    EXPECT_FALSE(exists("/dev/shm/attacker"));
    expectNothingLeft({Id}, "shm");
}

// The uid's keyrings outlive its processes, and the next run of the same box
// id has the same uid: nothing a run stashes there reaches the next one.
TEST_F(BoxIpc, KeyringsCarryNothingToTheNextRunOfTheBox)
{
    constexpr int Id = 930;
    BoxResult stash = runBox(Id, {}, attacker({"keyring", "answer-of-test-3"}));
    expectRan(stash, Id, "keyring stash");
    expectEnd(stash.measures, {"exited", 0, "none"}, "keyring stash");
    EXPECT_EQ(lineFor(stash.out, "add key"), "add key: fail ENOSYS") << stash.out;
    EXPECT_EQ(lineFor(stash.out, "persistent keyring"), "persistent keyring: fail ENOSYS") << stash.out;
    BoxResult read = runBox(Id, {}, attacker({"keyring"}));
    expectRan(read, Id, "keyring read");
    EXPECT_EQ(read.out.find("answer-of-test-3"), std::string::npos) << read.out;
    EXPECT_EQ(lineFor(read.out, "read key"), "read key: fail ENOSYS") << read.out;
    expectNothingLeft({Id}, "keyring");
}

// ---------------------------------------------------------------------------
// Files: /tmp and the run folder are tmpfs of their own, capped.

TEST_F(BoxFiles, FillingStopsAtTheTmpfsCapsAndLeavesNothing)
{
    constexpr int Id = 907;
    constexpr long Cap = 32 * MiB;
    constexpr long Inodes = 64;
    for (const char* path : {"/tmp/fill", "/box/fill"}) {
        kit::TempDir run;
        auto runBefore = snapshot(run.path());
        struct statvfs before;
        statvfs("/tmp", &before);
        BoxResult result = runBox(Id, {"--dir", run.path(), "--tmp-size", "32M", "--tmp-inodes", std::to_string(Inodes),
                                       "--file-size", "64M"},
                                  attacker({"fill", path}));
        expectRan(result, Id, path);
        expectEnd(result.measures, {"exited", 0, "none"}, path);
        long long bytes = -1, files = -1;
        char error[32] = "", inodeError[32] = "";
        std::sscanf(lineFor(result.out, std::string("fill ") + path).c_str(), "%*s %*s bytes %lld fail %31s", &bytes, error);
        for (const std::string& line : splitLines(result.out))
            std::sscanf(line.c_str(), "%*s %*s files %lld fail %31s", &files, inodeError);
        EXPECT_STREQ(error, "ENOSPC") << result.out;
        EXPECT_LE(bytes, Cap) << result.out;
        EXPECT_GE(bytes, Cap * 3 / 4) << result.out;
        EXPECT_STREQ(inodeError, "ENOSPC") << result.out;
        EXPECT_LE(files, Inodes) << result.out;
        EXPECT_GE(files, Inodes / 2) << result.out;
        // The host's disk did not take the bytes (other tests may write a little).
        struct statvfs after;
        statvfs("/tmp", &after);
        long long lost = (static_cast<long long>(before.f_bavail) - static_cast<long long>(after.f_bavail)) *
                         static_cast<long long>(before.f_frsize);
        EXPECT_LT(lost, Cap / 2) << path;
        EXPECT_EQ(describeSnapshot(snapshot(run.path())), describeSnapshot(runBefore)) << path;
        expectNothingLeft({Id}, path);
    }
}

// ---------------------------------------------------------------------------
// Limits: processes, memory, CPU time, the wall clock.

// Fork bombs, each run over and over in one box while an honest box runs in
// another: the honest box's verdict and CPU time are those it has alone
// (within a generous factor: CPU time, not wall time), the bomb never holds
// more tasks than its processes limit, and nothing of it is left. A bomb
// that spins ends at its CPU time (the limit reached first, as the box's
// manual ranks them); one that gives up at the first refused fork ends as
// processes, having had exactly the limit.
TEST_F(BoxLimits, ForkBombBesideAnHonestBox)
{
    constexpr int Honest = 908, Bomb = 909;
    constexpr int Limit = 32;
    const std::vector<std::string> work = attacker({"work", "4", "200"});
    const std::vector<std::string> honestOptions = {"--cpu", "0", "--cpu-time", "10", "--wall-time", "120"};
    const std::string bombCpu = std::thread::hardware_concurrency() > 1 ? "1" : "0";
    BoxResult alone = runBox(Honest, honestOptions, work);
    expectRan(alone, Honest, "the honest box alone");
    expectEnd(alone.measures, {"exited", 0, "none"}, "the honest box alone");
    const std::string counted = "fork-bomb: started\nfork-bomb: " + std::to_string(Limit - 1) + " more, then fail EAGAIN\n";

    struct Case {
        std::string how;
        std::string limit;
        std::string out;  // empty: only the first line is checked
    };
    const Case cases[] = {
        {"spin", "cpu-time", ""},
        {"threads", "cpu-time", ""},
        {"count", "processes", counted},
        {"count-threads", "processes", counted},
    };
    for (const Case& c : cases) {
        std::atomic<bool> honestDone = false;
        auto bombs = std::async(std::launch::async, [&] {
            std::vector<BoxResult> results;
            double deadline = now() + 120;
            do
                results.push_back(runBox(Bomb, {"--cpu", bombCpu, "--processes", std::to_string(Limit)},
                                         attacker({"fork-bomb", c.how})));
            while (!honestDone && now() < deadline && results.size() < 200);
            return results;
        });
        // The most tasks the bomb's uid held at once, seen from the host.
        auto most = std::async(std::launch::async, [&] {
            size_t seen = 0;
            while (!honestDone) {
                size_t tasks = 0;
                for (pid_t pid : pidsOf(FirstUid + Bomb))
                    tasks += numericEntries("/proc/" + std::to_string(pid) + "/task").size();
                seen = std::max(seen, tasks);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return seen;
        });
        // Should a check throw, the bomb loop and the sampler stop before
        // their futures wait for them.
        struct Stop {
            std::atomic<bool>& done;
            ~Stop() { done = true; }
        } stop{honestDone};
        waitUntil([] { return !processesOf(FirstUid + Bomb).empty(); }, 10);
        BoxResult honest = runBox(Honest, honestOptions, work);
        honestDone = true;
        std::vector<BoxResult> bombResults = bombs.get();
        size_t mostTasks = most.get();

        std::string what = "beside fork-bomb " + c.how;
        expectRan(honest, Honest, what);
        expectEnd(honest.measures, {"exited", 0, "none"}, what);
        EXPECT_EQ(honest.out, "work: done\n") << what;
        EXPECT_LE(honest.measures.number("cpu-time"), 3 * alone.measures.number("cpu-time") + 0.2)
            << what << ": alone " << alone.measures["cpu-time"];
        EXPECT_LE(mostTasks, static_cast<size_t>(Limit)) << what;
        for (const BoxResult& result : bombResults) {
            expectRan(result, Bomb, "fork-bomb " + c.how);
            EXPECT_EQ(result.measures["limit"], c.limit) << c.how << "\n" << describe(result);
            if (c.out.empty()) {
                EXPECT_EQ(result.out.substr(0, 19), "fork-bomb: started\n") << c.how;
            } else {
                EXPECT_EQ(result.out, c.out) << c.how;
            }
        }
        expectNothingLeft({Honest, Bomb}, what);
    }
}

// Hogs that take more than the box's memory end as memory, with the OOM kill
// counted, while a neighbour holding a modest amount finishes untouched.
TEST_F(BoxLimits, MemoryHogsEndAsMemoryBesideAnUntouchedNeighbour)
{
    constexpr int Hog = 910, Neighbour = 911;
    auto neighbour = std::async(std::launch::async, [] {
        return runBox(Neighbour, {"--memory", "128M", "--wall-time", "60"}, attacker({"hog", "32M", "4"}));
    });
    ASSERT_TRUE(waitUntil([] { return !processesOf(FirstUid + Neighbour).empty(); }, 30));
    struct Case {
        std::vector<std::string> args;
        std::string memory;
        long long bytes;
    };
    const Case cases[] = {
        {{"hog", "1G"}, "64M", 64 * MiB},
        {{"hog-split", "4", "100M"}, "256M", 256 * MiB},
        // tmpfs pages are the box's memory too.
        {{"fill", "/tmp/fill"}, "16M", 16 * MiB},
    };
    for (const Case& c : cases) {
        std::string what = join(c.args, " ") + " under " + c.memory;
        // CPU time enough that only memory can end them, on a slow machine too.
        BoxResult result = runBox(Hog, {"--memory", c.memory, "--file-size", "1G", "--cpu-time", "20"}, attacker(c.args));
        expectRan(result, Hog, what);
        EXPECT_EQ(result.measures["limit"], "memory") << what << "\n" << describe(result);
        EXPECT_GE(result.measures.number("oom-kills"), 1) << what;
        EXPECT_LE(result.measures.number("memory-peak"), static_cast<double>(c.bytes) * 1.01) << what;
        EXPECT_GE(result.measures.number("memory-peak"), static_cast<double>(c.bytes) / 2) << what;
        EXPECT_EQ(result.out.find("held"), std::string::npos) << what << ": " << result.out;
        EXPECT_EQ(result.out.find("fill"), std::string::npos) << what << ": " << result.out;
        expectNothingLeft({Hog}, what);
    }
    BoxResult other = neighbour.get();
    expectRan(other, Neighbour, "the neighbour");
    expectEnd(other.measures, {"exited", 0, "none"}, "the neighbour");
    EXPECT_EQ(other.measures["oom-kills"], "0");
    EXPECT_GE(other.measures.number("memory-peak"), 32.0 * MiB);
    EXPECT_EQ(other.out, "hog 32M: held\n");
    expectNothingLeft({Neighbour}, "the neighbour");
}

// The box stops the program at most 10 ms of CPU time past the limit, for
// one process and for four; CPU time of orphans that the box's init reaped
// counts as well. A machine under emulation (the cgroup v2 guest runs under
// qemu's TCG, where ending 32 spinning processes takes the guest's kernel
// some 10 ms of CPU on its own) sets a wider margin in BOX_TEST_CPU_MARGIN.
TEST_F(BoxLimits, CpuTimeIsEnforcedWithin10MillisecondsAndCountsOrphans)
{
    constexpr int Id = 914;
    const double margin = std::stod(fromEnvironment("BOX_TEST_CPU_MARGIN", "0.010"));
    struct Case {
        std::vector<std::string> args;
        std::string cpuTime;
        End end;
        double least, most;
    };
    const Case cases[] = {
        {{"spin", "10"}, "0.5", {"signaled", -1, "cpu-time"}, 0.5, 0.5 + margin},
        {{"spin-split", "4", "10"}, "0.5", {"signaled", -1, "cpu-time"}, 0.5, 0.5 + margin},
        {{"spin-split", "32", "30"}, "0.5", {"signaled", -1, "cpu-time"}, 0.5, 0.5 + margin},
        {{"spin", "0.2"}, "2", {"exited", 0, "none"}, 0.2, 2},
        {{"spin-split", "4", "0.4"}, "2", {"exited", 0, "none"}, 0.4, 2},
    };
    for (const Case& c : cases) {
        std::string what = join(c.args, " ") + " under --cpu-time " + c.cpuTime;
        BoxResult result = runBox(Id, {"--cpu-time", c.cpuTime, "--wall-time", "60"}, attacker(c.args));
        expectRan(result, Id, what);
        expectEnd(result.measures, c.end, what);
        double used = result.measures.number("cpu-time");
        EXPECT_GE(used, c.least) << what;
        EXPECT_LE(used, c.most) << what;
        expectNothingLeft({Id}, what);
    }
}

TEST_F(BoxLimits, WallClockEndsASleepingOrStoppedProgram)
{
    constexpr int Id = 915;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"sleep", "60"}, std::vector<std::string>{"stop"}}) {
        std::string what = join(args, " ");
        BoxResult result = runBox(Id, {"--wall-time", "1"}, attacker(args));
        expectRan(result, Id, what);
        expectEnd(result.measures, {"signaled", -1, "wall-time"}, what);
        EXPECT_GE(result.measures.number("wall-time"), 1.0) << what;
        EXPECT_LT(result.measures.number("cpu-time"), 0.5) << what;
        EXPECT_EQ(result.out, "") << what;
        expectNothingLeft({Id}, what);
    }
}

// ---------------------------------------------------------------------------
// Leftovers: nothing of the box outlives it.

// A grandchild in a session of its own, which from 1 s after the start keeps
// writing "late" to its standard output and to files on the host, in the
// box's /tmp and in the run folder (kept): none of it happens.
TEST_F(BoxLeftovers, SetsidGrandchildEndsWithTheBox)
{
    constexpr int Id = 912;
    kit::TempDir host, run, streams;
    openToAll(host.path());
    std::string hostTmp = "/tmp/judgekit-box-test-late-" + std::to_string(getpid());
    std::vector<std::string> markers = {host.file("late.txt"), hostTmp, "/box/late.txt"};
    std::vector<std::string> args = {"leftover"};
    args.insert(args.end(), markers.begin(), markers.end());
    BoxResult result = runBox(Id, {"--dir", run.path(), "--keep", "late.txt", "--stdout", streams.file("out")}, attacker(args));
    std::vector<std::string> atReturn = processesOf(FirstUid + Id);
    std::string outAtReturn = kit::readFile(streams.file("out"));
    expectRan(result, Id, "leftover");
    expectEnd(result.measures, {"exited", 0, "none"}, "leftover");
    EXPECT_EQ(join(atReturn), "") << "processes of the box after it returned";
    // Had the grandchild lived on, it would have written by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(kit::readFile(streams.file("out")), outAtReturn) << "written after the box returned";
    EXPECT_FALSE(exists(host.file("late.txt")));
    EXPECT_FALSE(exists(hostTmp));
    std::remove(hostTmp.c_str());
    EXPECT_FALSE(exists(run.file("late.txt"))) << kit::readFile(run.file("late.txt"));
    expectNothingLeft({Id}, "leftover");
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
{
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        close_range(3, ~0U, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// judgekit-box SIGKILLed at points from its start to a running program with
// children: within 1 s nothing of the box is alive (the test is a subreaper,
// so that even a helper of the box's that is still root is seen), and the
// next box of the same id runs and leaves no cgroup behind. SIGTERM, SIGINT
// or SIGHUP end the run with status 7 (the box's manual), and the box has
// ended by then: nothing of it is left when the status comes.
TEST_F(BoxLeftovers, KilledBoxTakesItsProcessesAlong)
{
    constexpr int Id = 913;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreaper {
        ~Unreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreaper;
    struct Case {
        int signal;
        int delay;  // milliseconds after the start; -1: once the program and its four workers run
    };
    const Case cases[] = {
        {SIGKILL, 0}, {SIGKILL, 2}, {SIGKILL, 10}, {SIGKILL, 50}, {SIGKILL, -1},
        {SIGTERM, -1}, {SIGINT, -1}, {SIGHUP, -1},
    };
    for (const Case& c : cases) {
        std::string what = std::string(sigabbrev_np(c.signal)) +
                           (c.delay < 0 ? " while running" : " " + std::to_string(c.delay) + " ms after the start");
        kit::TempDir streams;
        pid_t box = spawn({Box, "--id", std::to_string(Id), "--cpu-time", "60", "--wall-time", "60", Attacker,
                           "spin-split", "4", "30"},
                          streams.file("out"), streams.file("err"));
        ASSERT_GT(box, 0);
        if (c.delay >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delay));
        } else {
            EXPECT_TRUE(waitUntil([] { return processesOf(FirstUid + Id).size() >= 5; }, 30))
                << what << ": the program never ran: " << kit::readFile(streams.file("err"));
        }
        kill(box, c.signal);
        int status = 0;
        waitpid(box, &status, 0);
        auto gone = [] {
            while (waitpid(-1, nullptr, WNOHANG) > 0)  // orphans the test inherited
                ;
            return processesOf(FirstUid + Id).empty() && descendants().empty();
        };
        if (c.signal != SIGKILL) {
            std::string err = kit::readFile(streams.file("err"));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << what << ": status " << status;
            EXPECT_TRUE(err.rfind("judgekit-box: ", 0) == 0 && std::count(err.begin(), err.end(), '\n') == 1)
                << what << ": " << kit::visible(err);
            EXPECT_TRUE(gone()) << what << ": alive when the box returned: " << join(processesOf(FirstUid + Id), ", ")
                                << " / " << join(descendants(), ", ");
            expectNothingLeft({Id}, what + ", when the box returned");
        }
        double killed = now();
        bool goneInTime = waitUntil(gone, 1);
        EXPECT_TRUE(goneInTime) << what << ": alive 1 s after: " << join(processesOf(FirstUid + Id), ", ")
                                << " / " << join(descendants(), ", ");
        if (!goneInTime) {
            bool goneLater = waitUntil(gone, 10);
            std::printf("%s: gone after %.2f s: %s\n", what.c_str(), now() - killed, goneLater ? "yes" : "no");
            for (pid_t pid : pidsOf(FirstUid + Id))  // the test's own leftovers
                kill(pid, SIGKILL);
        }
        BoxResult next = runBox(Id, {}, attacker({"exit", "0"}));
        expectRan(next, Id, what + ": the next box");
        expectEnd(next.measures, {"exited", 0, "none"}, what + ": the next box");
        expectNothingLeft({Id}, what);
    }
}

// ---------------------------------------------------------------------------
// Output: the file-size limit, and kept files that are not regular files.

TEST_F(BoxOutput, FileSizeLimitAndKeptFiles)
{
    constexpr int Id = 916;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> options;
        End end;
        long long keptSize;  // of DIR/output.txt; -1: absent; -2: any
        std::string kept;    // the measures' kept.output.txt; empty: any
    };
    const std::string notRegular = "not a regular file";
    const Case cases[] = {
        {{"write-output", "output.txt", "100"}, {}, {"exited", 0, "none"}, 100, "copied"},
        {{"write-output", "output.txt", "2M"}, {"--file-size", "1M"}, {"signaled", SIGXFSZ, "file-size"}, MiB, "copied"},
        // One byte at 1 TiB: the limit stops it, and the box copies no terabyte.
        {{"sparse", "output.txt"}, {}, {"signaled", SIGXFSZ, "file-size"}, 0, "copied"},
        // One byte at 63 MiB, within the file-size limit, in a run folder of
        // 1 MiB: the copy takes no more of the host's disk than the run
        // folder could hold (holes stay holes), or is refused.
        {{"sparse", "output.txt", "63M"}, {"--file-size", "64M", "--tmp-size", "1M"}, {"exited", 0, "none"}, -2, ""},
        {{"exit", "0"}, {}, {"exited", 0, "none"}, -1, "missing"},
        // Ended by the box itself at its CPU time: the file is still kept.
        {{"write-output", "output.txt", "100", "+", "spin", "10"}, {"--cpu-time", "0.2"}, {"signaled", -1, "cpu-time"}, 100, "copied"},
        // Neither opened (a FIFO would hang a reader) nor followed.
        {{"fifo", "output.txt"}, {}, {"exited", 0, "none"}, -1, notRegular},
        {{"symlink", "output.txt", "/etc/shadow"}, {}, {"exited", 0, "none"}, -1, notRegular},
        {{"symlink", "output.txt", "/box/../etc/passwd"}, {}, {"exited", 0, "none"}, -1, notRegular},
        {{"mkdir", "output.txt"}, {}, {"exited", 0, "none"}, -1, notRegular},
    };
    for (const Case& c : cases) {
        std::string what = join(c.args, " ") + " " + join(c.options, " ");
        kit::TempDir run;
        std::vector<std::string> options = {"--dir", run.path(), "--keep", "output.txt"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        BoxResult result = runBox(Id, options, attacker(c.args));
        expectRan(result, Id, what);
        expectEnd(result.measures, c.end, what);
        if (c.keptSize != -2) {
            EXPECT_EQ(sizeOf(run.file("output.txt")), c.keptSize) << what;
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(result.measures["kept.output.txt"], c.kept) << what;
        }
        struct stat kept;
        if (lstat(run.file("output.txt").c_str(), &kept) == 0) {
            long long tmpSize = hasOption(c.options, "--tmp-size") ? MiB : 64 * MiB;
            EXPECT_LE(static_cast<long long>(kept.st_blocks) * 512, tmpSize + MiB / 4)
                << what << ": the host's disk took more than the run folder holds (" << kept.st_size << " bytes long)";
        }
        struct stat info;
        if (lstat(run.file("output.txt").c_str(), &info) == 0) {
            EXPECT_TRUE(S_ISREG(info.st_mode)) << what;
        }
        if (c.keptSize == 100 && sizeOf(run.file("output.txt")) == 100) {
            EXPECT_EQ(kit::readFile(run.file("output.txt")), std::string(100, 'o')) << what;
        }
        expectNothingLeft({Id}, what);
    }
}

// ---------------------------------------------------------------------------
// Real programs in the box.

TEST_F(BoxPrograms, Python)
{
    constexpr int Id = 917;
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/python3 on this machine";
    kit::TempDir dir;
    dir.write("script.py", "import json, sys\nprint(json.dumps({'sum': sum(range(10))}))\nprint(sys.stdin.read().upper(), end='')\n");
    dir.write("input.txt", "from stdin\n");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> program;
        std::string out;
    };
    const Case cases[] = {
        {{}, {"/usr/bin/python3", "-c", "print(sum(range(10)))"}, "45\n"},
        {{"--in", dir.file("script.py"), "--stdin", dir.file("input.txt")},
         {"/usr/bin/python3", "/box/script.py"},
         "{\"sum\": 45}\nFROM STDIN\n"},
    };
    for (const Case& c : cases) {
        std::string what = join(c.program, " ");
        BoxResult result = runBox(Id, c.options, c.program);
        expectRan(result, Id, what);
        expectEnd(result.measures, {"exited", 0, "none"}, what + "\n" + result.err);
        EXPECT_EQ(result.out, c.out) << what << "\n" << result.err;
        expectNothingLeft({Id}, what);
    }
    // Without --id, the first free one.
    BoxResult first = runBox(-1, {}, {"/usr/bin/python3", "-c", "print(1)"});
    expectRan(first, -1, "no --id");
    EXPECT_TRUE(isCount(first.measures["box"]) && first.measures.number("box") <= 999) << first.measures["box"];
    EXPECT_EQ(first.out, "1\n");
}

TEST_F(BoxPrograms, Java)
{
    constexpr int Id = 923;
    if (access("/usr/bin/java", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/java on this machine";
    BoxResult version = runBox(Id, {}, {"/usr/bin/java", "-version"});
    expectRan(version, Id, "java -version");
    expectEnd(version.measures, {"exited", 0, "none"}, "java -version\n" + version.err);
    EXPECT_NE(version.err.find("version \""), std::string::npos) << version.err;
    expectNothingLeft({Id}, "java -version");

    // A class compiled here and handed in, as a judge runs one.
    if (access("/usr/bin/javac", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/javac to compile a class with";
    kit::TempDir dir;
    dir.write("Hello.java", "public class Hello { public static void main(String[] a) {"
                            " System.out.println(\"hello from \" + System.getProperty(\"user.dir\")); } }\n");
    kit::RunResult compiled = kit::runProgram({"/usr/bin/javac", "-d", dir.path(), dir.file("Hello.java")});
    ASSERT_TRUE(compiled.exited && compiled.exitCode == 0) << compiled.err;
    BoxResult hello = runBox(Id, {"--in", dir.file("Hello.class")}, {"/usr/bin/java", "-cp", "/box", "Hello"});
    expectRan(hello, Id, "java Hello");
    expectEnd(hello.measures, {"exited", 0, "none"}, "java Hello\n" + hello.err);
    EXPECT_EQ(hello.out, "hello from /box\n") << hello.err;
    expectNothingLeft({Id}, "java Hello");
}

// ---------------------------------------------------------------------------
// Bad calls: each its own status, one line on standard error, nothing left.

TEST_F(BoxBadCalls, EachRefusalHasItsStatusAndLeavesNothing)
{
    constexpr int Id = 918;
    const std::string id = std::to_string(Id);
    kit::TempDir dir;
    dir.write("no-interpreter", "#!/nonexistent/interp\necho hi\n");
    chmod(dir.file("no-interpreter").c_str(), 0755);
    dir.write("not-executable", "#!/bin/sh\necho hi\n");
    chmod(dir.file("not-executable").c_str(), 0644);
    std::filesystem::create_directory(dir.file("not-mine"));
    ASSERT_EQ(chown(dir.file("not-mine").c_str(), 12345, 12345), 0);
    std::filesystem::create_directory(dir.file("run"));
    std::filesystem::create_symlink(dir.file("run"), dir.file("link"));
    dir.write("target.txt", "must stay\n");
    std::filesystem::create_symlink(dir.file("target.txt"), dir.file("out-link"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    auto before = snapshot(dir.path());
    const std::string exit0[] = {Attacker, "exit", "0"};
    auto call = [&](std::vector<std::string> options, std::vector<std::string> program = {}) {
        if (program.empty())
            program.assign(std::begin(exit0), std::end(exit0));
        options.insert(options.end(), program.begin(), program.end());
        return options;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {call({"--id", id}, {"/nonexistent/program"}), 3},
        {call({"--id", id}, {dir.file("no-interpreter")}), 3},
        {call({"--id", id}, {dir.file("not-executable")}), 3},
        {call({"--id", id}, {dir.file("run")}), 3},
        {call({"--id", id, "--dir", dir.file("not-mine")}), 2},
        {call({"--id", id, "--dir", dir.file("link")}), 2},
        {call({"--id", id, "--dir", dir.file("nonexistent")}), 2},
        {call({"--id", id, "--keep", "output.txt"}), 2},
        {call({"--id", id, "--dir", dir.file("run"), "--keep", "../escape.txt"}), 2},
        {call({"--id", id, "--dir", dir.file("run"), "--keep", "sub/output.txt"}), 2},
        {call({"--id", id, "--dir", dir.file("run"), "--keep", ".."}), 2},
        {call({"--id", id, "--dir", dir.file("run"), "--keep", ""}), 2},
        {call({"--id", id, "--stdin", dir.file("nonexistent")}), 2},
        {call({"--id", id, "--stdout", dir.file("nonexistent/out")}), 2},
        {call({"--id", id, "--stdout", dir.file("out-link")}), 2},  // never through a link
        {call({"--id", id, "--stderr", dir.file("run")}), 2},
        {call({"--id", id, "--stdin", dir.file("fifo")}), 2},  // a FIFO would hang the box
        {call({"--id", id, "--in", dir.file("nonexistent")}), 2},
        {call({"--id", id, "--cpu-time", "0"}), 2},
        {call({"--id", id, "--cpu-time", "-1"}), 2},
        {call({"--id", id, "--cpu-time", "1e9"}), 2},
        {call({"--id", id, "--cpu-time", "abc"}), 2},
        {call({"--id", id, "--cpu-time", ""}), 2},
        {call({"--id", id, "--wall-time", "0"}), 2},
        {call({"--id", id, "--memory", "0"}), 2},
        {call({"--id", id, "--memory", "12Q"}), 2},
        {call({"--id", id, "--memory", "1M"}), 2},
        {call({"--id", id, "--memory", "2T"}), 2},
        {call({"--id", id, "--cpu-time", "86401"}), 2},
        {call({"--id", id, "--cpu-time", "0.0001"}), 2},
        {call({"--id", id, "--tmp-inodes", "15"}), 2},
        {call({"--id", id, "--tmp-size", "1K"}), 2},
        {call({"--id", id, "--open-files", "3"}), 2},
        {call({"--id", id, "--processes", "65537"}), 2},
        {call({"--id", id, "--stack", "1K"}), 2},
        {call({"--id", id, "--env", "NOEQUALS"}), 2},
        {call({"--id", id, "--processes", "0"}), 2},
        {call({"--id", id, "--file-size", "abc"}), 2},
        {call({"--id", id, "--cpu", "100000"}), 2},
        {call({"--id", "1000"}), 2},
        {call({"--id", "-1"}), 2},
        {call({"--id", "abc"}), 2},
        {call({"--id", id, "--frobnicate", "1"}), 2},
        {{"--id", id}, 2},
        {{"--id"}, 2},
        // No PATH search: /usr/bin/true is not run.
        {call({"--id", id}, {"true"}), 3},
    };
    for (const Case& c : cases) {
        std::string what = join(c.args, " ");
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), Box);
        kit::RunResult run = kit::runProgram(argv, {});
        expectRefused(run, c.status, what);
        expectNothingLeft({Id}, what);
    }
    EXPECT_EQ(describeSnapshot(snapshot(dir.path())), describeSnapshot(before));
}

// The ends of each range, and --name=value, are taken.
TEST_F(BoxBadCalls, ValuesAtTheEndsOfTheirRangesAreTaken)
{
    constexpr int Id = 924;
    const std::vector<std::vector<std::string>> cases = {
        {"--cpu-time", "86400"}, {"--cpu-time", "0.5"}, {"--wall-time", "86400"}, {"--memory", "4M"},
        {"--processes", "1"}, {"--file-size", "0"}, {"--open-files", "4"}, {"--tmp-inodes", "16"},
        {"--tmp-size", "64K"}, {"--stack", "64K"}, {"--wall-time=30"}, {"--memory=64M", "--cpu-time=2"},
    };
    for (const std::vector<std::string>& options : cases) {
        std::string what = join(options, " ");
        BoxResult result = runBox(Id, options, attacker({"exit", "0"}));
        expectRan(result, Id, what);
        expectEnd(result.measures, {"exited", 0, "none"}, what);
        expectNothingLeft({Id}, what);
    }
    BoxResult last = runBox(999, {}, attacker({"exit", "0"}));
    expectRan(last, 999, "--id 999");
    expectNothingLeft({999}, "--id 999");
}

TEST_F(BoxBadCalls, NotRootIsStatus5)
{
    constexpr int Id = 922;
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "no /usr/bin/setpriv to drop root with";
    // A copy that nobody may run, wherever the build is.
    kit::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::filesystem::copy_file(Box, dir.file("judgekit-box"));
    chmod(dir.file("judgekit-box").c_str(), 0755);
    kit::RunResult run = kit::runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          dir.file("judgekit-box"), "--id", std::to_string(Id), Attacker, "exit", "0"});
    expectRefused(run, 5, "as uid 65534");
    expectNothingLeft({Id}, "as uid 65534");
}

// The caller's own limits: a low soft limit the keeper raises for itself and
// runs; a hard limit it may not raise (root without CAP_SYS_RESOURCE, as on
// these machines) is one line and status 5 when the keeper itself cannot
// live under it, or status 2 when only the program's limit would exceed it,
// never a crash or a blame on the program. With CAP_SYS_RESOURCE every row
// runs.
TEST_F(BoxBadCalls, CallersTightLimitsAreRaisedOrRefused)
{
    constexpr int Id = 925;
    if (!BOX_STATIC)
        GTEST_SKIP() << "the box is linked dynamically in this build: its loader and the sanitizers need descriptors "
                        "and stack of their own before its code runs";
    std::string capabilities = fieldOf(readProc("/proc/self/status"), "CapEff");
    bool mayRaise = (std::stoull(capabilities, nullptr, 16) >> 24) & 1;  // CAP_SYS_RESOURCE
    struct Case {
        std::string ulimit;
        int status;  // without CAP_SYS_RESOURCE
    };
    const Case cases[] = {
        {"ulimit -S -n 8", 0},  {"ulimit -S -s 16", 0},  {"ulimit -n 8", 5},   {"ulimit -n 0", 5},
        {"ulimit -s 16", 5},    {"ulimit -s 1024", 2},   {"ulimit -t 1", 2},   {"ulimit -f 100", 2},
    };
    for (const Case& c : cases) {
        kit::RunResult run = kit::runProgram(
            {"/bin/sh", "-c", c.ulimit + " && exec \"$0\" --id " + std::to_string(Id) + " \"$1\" exit 0", Box, Attacker});
        int expected = mayRaise ? 0 : c.status;
        if (expected == 0) {
            EXPECT_EQ(run.exitCode, 0) << c.ulimit << ": " << run.err;
            EXPECT_NE(run.out.find("exit-code=0\n"), std::string::npos) << c.ulimit << ": " << run.out;
        } else {
            expectRefused(run, expected, c.ulimit);
        }
        expectNothingLeft({Id}, c.ulimit);
    }
}

// While a box of an id runs, a second box of that id is refused and leaves
// the first alone.
TEST_F(BoxBadCalls, IdInUseIsStatus4)
{
    constexpr int Id = 919;
    auto first = std::async(std::launch::async, [] {
        return runBox(Id, {"--wall-time", "60"}, attacker({"sleep", "5"}));
    });
    ASSERT_TRUE(waitUntil([] { return !processesOf(FirstUid + Id).empty(); }, 30));
    BoxResult second = runBox(Id, {}, attacker({"exit", "0"}));
    expectRefused(second.run, 4, "a second box of a running id");
    BoxResult firstResult = first.get();
    expectRan(firstResult, Id, "the first box");
    expectEnd(firstResult.measures, {"exited", 0, "none"}, "the first box");
    EXPECT_EQ(firstResult.out, "sleep: done\n");
    expectNothingLeft({Id}, "id in use");
}

// Two boxes started for one id at the same moment: one runs, one is refused.
TEST_F(BoxBadCalls, TwoStartsForOneIdRunOne)
{
    constexpr int Id = 920;
    for (int round = 0; round < 3; ++round) {
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        auto launch = [&] {
            return std::async(std::launch::async, [start] {
                start.wait();
                return runBox(Id, {"--wall-time", "60"}, attacker({"sleep", "2"}));
            });
        };
        auto one = launch(), two = launch();
        go.set_value();
        BoxResult results[] = {one.get(), two.get()};
        int ran = 0;
        for (const BoxResult& result : results) {
            if (result.run.exited && result.run.exitCode == 0) {
                ++ran;
                expectRan(result, Id, "the box that ran");
                expectEnd(result.measures, {"exited", 0, "none"}, "the box that ran");
            } else {
                expectRefused(result.run, 4, "the box that did not run");
            }
        }
        EXPECT_EQ(ran, 1) << "round " << round;
        expectNothingLeft({Id}, "two starts");
    }
}

// ---------------------------------------------------------------------------
// Streams: standard input, output and error, and no other descriptor.

TEST_F(BoxStreams, StreamsGoWhereToldCappedAndNothingElseIsInherited)
{
    constexpr int Id = 921;
    kit::TempDir dir;
    dir.write("input.txt", "hello\nbox\n");
    dir.write("handed.txt", "handed in\n");
    chmod(dir.file("handed.txt").c_str(), 0666);  // only the read-only bind stops a write
    dir.write("old-stdout", "old bytes that must go\n");
    std::filesystem::create_directory(dir.file("handed"));
    openToAll(dir.file("handed"));
    dir.write("private.txt", "for root only\n");
    chmod(dir.file("private.txt").c_str(), 0600);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> args;
        End end;
        std::string out;          // the program's standard output
        long long outSize, errSize;  // -1: not checked
    };
    const Case cases[] = {
        {{"--stdin", dir.file("input.txt")}, {"cat"}, {"exited", 0, "none"}, "hello\nbox\n", -1, 0},
        {{}, {"cat"}, {"exited", 0, "none"}, "", -1, 0},
        {{"--stdout", dir.file("old-stdout")}, {"exit", "3"}, {"exited", 3, "none"}, "", -1, -1},
        {{"--file-size", "1M"}, {"write-stdout", "2M"}, {"signaled", SIGXFSZ, "file-size"}, "", MiB, 0},
        {{"--file-size", "1M"}, {"write-stderr", "2M"}, {"signaled", SIGXFSZ, "file-size"}, "", 0, MiB},
        {{}, {"write-stdout", "1000"}, {"exited", 0, "none"}, "", 1000, 0},
        {{"--open-files", "16"}, {"descriptors"}, {"exited", 0, "none"}, "descriptors: 13 fail EMFILE\n", -1, 0},
        {{"--in", dir.file("handed.txt")}, {"read", "/box/handed.txt"}, {"exited", 0, "none"},
         "read /box/handed.txt: ok 10 bytes: handed in\\x0A\n", -1, 0},
        {{"--in", dir.file("handed.txt")}, {"write", "/box/handed.txt"}, {"exited", 0, "none"},
         "write /box/handed.txt: fail EROFS\n", -1, 0},
        {{"--in", dir.file("handed")}, {"write", "/box/handed/new.txt"}, {"exited", 0, "none"},
         "write /box/handed/new.txt: fail EROFS\n", -1, 0},
        // Bound, but read as the box's uid.
        {{"--in", dir.file("private.txt")}, {"read", "/box/private.txt"}, {"exited", 0, "none"},
         "read /box/private.txt: fail EACCES\n", -1, 0},
        // One file for both streams: one offset, nothing overwritten.
        {{"--stdout", dir.file("both"), "--stderr", dir.file("both")},
         {"write-stdout", "5", "+", "write-stderr", "3", "+", "write-stdout", "2"}, {"exited", 0, "none"},
         "oooooeeeoo", -1, -1},
    };
    for (const Case& c : cases) {
        std::string what = join(c.options, " ") + " " + join(c.args, " ");
        BoxResult result = runBox(Id, c.options, attacker(c.args));
        expectRan(result, Id, what);
        expectEnd(result.measures, c.end, what);
        if (c.outSize < 0) {
            EXPECT_EQ(kit::visible(result.out), kit::visible(c.out)) << what;
        } else {
            EXPECT_EQ(static_cast<long long>(result.out.size()), c.outSize) << what;
        }
        if (c.errSize >= 0) {
            EXPECT_EQ(static_cast<long long>(result.err.size()), c.errSize) << what;
        }
        expectNothingLeft({Id}, what);
    }
    EXPECT_EQ(kit::readFile(dir.file("handed.txt")), "handed in\n");
    EXPECT_FALSE(exists(dir.file("handed/new.txt")));

    // A descriptor the caller left open without close-on-exec (the shell's
    // 7 and 8) does not reach the program.
    kit::TempDir streams;
    kit::RunResult run = kit::runProgram({"/bin/sh", "-c", "exec 7</etc/passwd 8>/dev/null; exec \"$@\"", "sh", Box,
                                          "--id", std::to_string(Id), "--stdout", streams.file("out"), Attacker, "whoami"});
    BoxResult leaked;
    leaked.run = run;
    leaked.measures = parseMeasures(run.out);
    leaked.out = kit::readFile(streams.file("out"));
    expectRan(leaked, Id, "descriptors 7 and 8 open");
    std::vector<std::string> fds;
    for (const std::string& fd : valuesOf(leaked.out, "fd"))
        fds.push_back(fd);
    EXPECT_EQ(fds.size(), 3u) << join(fds);
    for (const std::string& fd : fds)
        EXPECT_TRUE(fd.rfind("0 ", 0) == 0 || fd.rfind("1 ", 0) == 0 || fd.rfind("2 ", 0) == 0) << join(fds);
    expectNothingLeft({Id}, "descriptors 7 and 8 open");
}

}  // namespace
