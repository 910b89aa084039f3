#include "adapter.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace adapter {

namespace {

volatile sig_atomic_t stopSignal = 0;
std::string privateFolder;

// Every signal that would end the adapter: answered as a stop, once the
// step under way is over (labelcheck is waited for, not killed).
constexpr int StopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};

void noteStop(int signal)
{
    stopSignal = signal;
}

// Removes what is in FOLDER and FOLDER itself; what cannot go stays.
void removeTree(int parent, const char* name)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = fdopendir(fd)) {
            while (dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                if (unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR)
                    removeTree(fd, entry->d_name);
            }
            closedir(dir);
        } else {
            close(fd);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

// A pipe's bytes, the first 4 KiB of them kept: labelcheck writes a line or
// two, and anything else only needs reading to its end.
struct Captured {
    int fd;
    std::string bytes;
    bool open = true;
};

void drain(Captured& stream)
{
    char buffer[4096];
    ssize_t got = read(stream.fd, buffer, sizeof buffer);
    if (got > 0) {
        if (stream.bytes.size() < sizeof buffer)
            stream.bytes.append(buffer, std::size_t(got) < sizeof buffer - stream.bytes.size()
                                            ? std::size_t(got)
                                            : sizeof buffer - stream.bytes.size());
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        stream.open = false;
    }
}

std::string firstLine(const std::string& bytes)
{
    return bytes.substr(0, bytes.find('\n'));
}

// labelcheck's texts are CP866; its letters and the rest of the code page
// in UTF-8.
std::string fromCp866(const std::string& text)
{
    static const char16_t Graphics[48] = {
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
        0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
        0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580};
    static const char16_t Last[16] = {0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
                                      0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};
    std::string utf8;
    for (unsigned char c : text) {
        char16_t u = c < 0x80   ? c
                     : c < 0xB0 ? char16_t(0x0410 + (c - 0x80))  // А to п
                     : c < 0xE0 ? Graphics[c - 0xB0]
                     : c < 0xF0 ? char16_t(0x0440 + (c - 0xE0))  // р to я
                                : Last[c - 0xF0];
        if (u < 0x80) {
            utf8 += char(u);
        } else if (u < 0x800) {
            utf8 += char(0xC0 | (u >> 6));
            utf8 += char(0x80 | (u & 0x3F));
        } else {
            utf8 += char(0xE0 | (u >> 12));
            utf8 += char(0x80 | ((u >> 6) & 0x3F));
            utf8 += char(0x80 | (u & 0x3F));
        }
    }
    return utf8;
}

}  // namespace

void prepare(bool& stdinClosed)
{
    struct sigaction stop {};
    stop.sa_handler = noteStop;  // no SA_RESTART: a read that waits ends at once
    sigemptyset(&stop.sa_mask);
    for (int signal : StopSignals)
        sigaction(signal, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    stdinClosed = fcntl(0, F_GETFD) < 0;
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            judgeError(unlessOutOfDescriptors(errno, "cannot open /dev/null"));
    umask(077);
}

bool stopped()
{
    return stopSignal != 0;
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr)
        judgeError("cannot tell the working folder: " + std::string(std::strerror(errno)));
    return std::string(here) + "/" + path;
}

std::string unlessOutOfDescriptors(int error, const std::string& text)
{
    if (error != EMFILE)
        return text;
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    return "too few descriptors (ulimit -n " +
           (limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur)) + ")";
}

std::string findLabelcheck()
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string me = length > 0 ? std::string(self, std::size_t(length)) : std::string("this adapter");
    auto runnable = [](const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (length > 0) {
        std::string beside = me.substr(0, me.rfind('/') + 1) + "labelcheck";
        if (runnable(beside))
            return beside;
    }
    // PATH as a shell reads it: an empty entry is the working folder.
    const char* path = std::getenv("PATH");
    std::string entries = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= entries.size();) {
        std::size_t end = entries.find(':', start);
        if (end == std::string::npos)
            end = entries.size();
        std::string folder = entries.substr(start, end - start);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/labelcheck";
        if (runnable(candidate))
            return absolute(candidate);
        start = end + 1;
    }
    judgeError("labelcheck is neither beside " + me + " nor on PATH");
}

void makeFolder(const char* prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string where = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string name = where + "/" + prefix + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        judgeError("cannot make a private folder in " + where);
    privateFolder = buffer.data();
}

const std::string& folder()
{
    return privateFolder;
}

void removeFolder()
{
    if (privateFolder.empty())
        return;
    std::string name = privateFolder;
    privateFolder.clear();
    // What the adapter put there goes by name, with no descriptor: out of
    // them, the folder must go all the same. Whatever else is there, by a
    // walk.
    unlink((name + "/input.txt").c_str());
    unlink((name + "/output.txt").c_str());
    if (rmdir(name.c_str()) != 0)
        removeTree(AT_FDCWD, name.c_str());
}

Verdict runLabelcheck(const std::string& labelcheck, int input)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        judgeError(unlessOutOfDescriptors(errno, "cannot make a pipe: " + std::string(std::strerror(errno))));
    if (pipe2(err, O_CLOEXEC) != 0) {
        int error = errno;
        close(out[0]);
        close(out[1]);  // for the judge error's own message
        judgeError(unlessOutOfDescriptors(error, "cannot make a pipe: " + std::string(std::strerror(error))));
    }
    // labelcheck in the private folder, its standard output and error the
    // pipes', the stop signals back at their defaults for it (exec resets
    // caught ones) and SIGPIPE and SIGXFSZ still ignored.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, privateFolder.c_str());
    if (input != 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>("labelcheck"), nullptr};
    pid_t pid;
    int failed = posix_spawn(&pid, labelcheck.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (failed != 0) {
        close(out[0]);
        close(err[0]);
        judgeError("cannot start " + labelcheck + ": " + std::strerror(failed));
    }
    // Both pipes read as labelcheck writes, to their ends or to its end: a
    // process it left holding them must not keep the adapter waiting.
    Captured streams[2] = {{out[0], {}}, {err[0], {}}};
    int status = 0;
    bool ended = false;
    while (!ended) {
        pollfd watch[2];
        nfds_t count = 0;
        for (Captured& stream : streams)
            if (stream.open)
                watch[count++] = {stream.fd, POLLIN, 0};
        if (count == 0 || poll(watch, count, 100) >= 0)
            for (Captured& stream : streams)
                for (nfds_t i = 0; i < count; i++)
                    if (watch[i].fd == stream.fd && watch[i].revents != 0)
                        drain(stream);
        pid_t done = waitpid(pid, &status, streams[0].open || streams[1].open ? WNOHANG : 0);
        if (done == pid) {
            ended = true;
        } else if (done < 0 && errno != EINTR) {
            judgeError("cannot wait for labelcheck: " + std::string(std::strerror(errno)));
        }
    }
    for (Captured& stream : streams) {
        fcntl(stream.fd, F_SETFL, O_NONBLOCK);
        while (stream.open)
            drain(stream);
        close(stream.fd);
    }
    if (stopped())
        judgeError("stopped by a signal");

    std::string error = firstLine(streams[1].bytes);
    if (WIFSIGNALED(status))
        judgeError("labelcheck was killed by signal " + std::to_string(WTERMSIG(status)));
    switch (WEXITSTATUS(status)) {
    case 0:
        return {0, ""};
    case 1: {
        const std::string Rejected = "Pascal system error ";
        if (error.size() != Rejected.size() + 1 || error.compare(0, Rejected.size(), Rejected) != 0 ||
            error.back() < '1' || error.back() > '6')
            judgeError("labelcheck rejected with an unknown error line: " + error);
        std::string text = fromCp866(firstLine(streams[0].bytes));
        // Every verdict of labelcheck has its text: none means it could not
        // write it (a full disk), and the message would say nothing.
        if (text.empty())
            judgeError("labelcheck gave its verdict without its text (a full disk?)");
        return {error.back() - '0', text};
    }
    case 2: {
        const std::string CannotJudge = "labelcheck: cannot judge: ";
        if (error.compare(0, CannotJudge.size(), CannotJudge) == 0)
            judgeError("labelcheck cannot judge: " + error.substr(CannotJudge.size()));
        judgeError("labelcheck did not run: status 2 (" + error + ")");
    }
    default:
        judgeError("labelcheck ended with status " + std::to_string(WEXITSTATUS(status)));
    }
}

}  // namespace adapter
