// What both cgroup flavours share: reading and writing the small files of a
// cgroup, and waiting for a cgroup to empty.
#include "cgroup_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

std::string readSmallFile(const std::string& path, bool& ok)
{
    ok = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return {};
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    ok = true;
    return text;
}

bool writeSmallFile(const std::string& path, const std::string& text, std::string& error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    ssize_t n = write(fd, text.data(), text.size());
    int saved = errno;
    close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        error = "cannot write " + text + " to " + path + ": " + (n < 0 ? std::strerror(saved) : "short write");
        return false;
    }
    return true;
}

bool readNumber(const std::string& path, std::uint64_t& value)
{
    bool ok = false;
    std::string text = readSmallFile(path, ok);
    return ok && parseCounter(text, value);
}

bool parseCounter(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool findKey(const std::string& text, const std::string& key, std::uint64_t& value)
{
    for (const std::string& line : linesOf(text))
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ' ')
            return parseCounter(line.substr(key.size() + 1), value);
    return false;
}

bool removeCgroupDir(const std::string& dir, std::string& error)
{
    // A cgroup whose last process has just been reaped can still refuse its
    // removal for a moment while the kernel lets go of it.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (rmdir(dir.c_str()) == 0 || errno == ENOENT)
            return true;
        if (errno != EBUSY) {
            error = "cannot remove " + dir + ": " + std::strerror(errno);
            return false;
        }
        struct timespec pause = {0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    error = "cannot remove " + dir + ": it still holds processes after 10 s";
    return false;
}

void killEveryProcessOf(unsigned uid)
{
    // kill(-1) signals every process its caller may signal, but itself: with
    // the real and effective uid the box's (and so no capability), those of
    // that uid alone. The saved uid stays root, to come back to at once.
    if (setresuid(uid, uid, 0) != 0)
        return;
    kill(-1, SIGKILL);
    if (setresuid(0, 0, 0) != 0) {
        std::fputs("judgekit-box: cannot return to root after ending the box's processes\n", stderr);
        _exit(6);
    }
}
