#include "run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kit {
namespace {

// Reads errno, so call it straight after the call that failed.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The flag belongs to one end of a pipe, so setting it on the parent's ends leaves the child's
// standard streams blocking.
void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void childExit(const char* what)
{
    ssize_t ignored = write(2, what, std::strlen(what));
    (void)ignored;
    // _exit, unlike exit, neither runs the test's exit handlers nor flushes stdio buffers copied
    // by the fork, which would write that text twice.
    _exit(126);
}

// dup2 that also works when fd already is target: a pipe made while the
// test's own descriptor 0, 1 or 2 was closed can land there, and dup2 would
// then leave it close-on-exec.
void moveTo(int fd, int target)
{
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// In the child: every descriptor above 2 closed, with or without close_range.
void closeAbove2()
{
    if (close_range(3, ~0U, 0) == 0)
        return;
    long last = sysconf(_SC_OPEN_MAX);
    if (last < 0 || last > 65536)
        last = 65536;
    for (int fd = 3; fd < last; ++fd)
        close(fd);
}

// The monotonic clock keeps a change of the system time from moving a deadline.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Reads what is there without blocking; false once the writer has gone.
bool drain(int fd, std::string& into)
{
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 is end of file and gives false, as does an error such as EIO; an empty pipe
        // gives true. Bytes read earlier in the call stay in the string either way.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    for (const std::string& extra : options.env) {
        std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> envp, args;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& s : argvCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    TempDir scratch;
    std::string outFile = scratch.file("stdout");
    std::string errFile = scratch.file("stderr");
    std::string inFile = scratch.file("stdin");
    if (options.inputFromFile)
        writeFile(inFile, options.input);
    bool outToFile = options.stdoutTo == Stdout::SharedFile || options.stdoutTo == Stdout::File;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        fail("pipe");
    if (options.stdoutTo == Stdout::ReaderGone)
        close(out[0]), out[0] = -1;  // gone before the child can write

    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        if (options.closeStdin) {
            close(0);
        } else if (options.inputFromFile) {
            int fd = open(inFile.c_str(), O_RDONLY);
            if (fd < 0)
                childExit("runProgram: cannot open the input file\n");
            moveTo(fd, 0);
        } else {
            moveTo(in[0], 0);
        }

        int outFd = -1;
        switch (options.stdoutTo) {
        case Stdout::Pipe: outFd = out[1]; break;
        case Stdout::Closed: break;
        case Stdout::DevFull: outFd = open("/dev/full", O_WRONLY); break;
        case Stdout::ReaderGone: outFd = out[1]; break;
        case Stdout::SharedFile:
        case Stdout::File: outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
        }
        if (outFd < 0 && options.stdoutTo != Stdout::Closed)
            childExit("runProgram: cannot set up standard output\n");
        if (outFd >= 0)
            moveTo(outFd, 1);
        else
            close(1);

        if (options.stdoutTo == Stdout::SharedFile) {
            dup2(1, 2);
        } else if (options.stderrToFile) {
            int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                childExit("runProgram: cannot open the error file\n");
            moveTo(fd, 2);
        } else {
            moveTo(err[1], 2);
        }

        if (!options.dir.empty() && chdir(options.dir.c_str()) != 0)
            childExit("runProgram: cannot change directory\n");
        // Nor does it get the runner's other descriptors: what a shell, a
        // terminal or a CI agent left open would otherwise take slots under
        // a descriptor limit, and a test would pass in one place only.
        closeAbove2();
        // The test runner itself may have been started with signals ignored
        // or blocked; the program under test starts from the defaults.
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                std::signal(s, SIG_DFL);
        for (int s : options.ignoredSignals)
            std::signal(s, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        for (int s : options.blockedSignals)
            sigaddset(&mask, s);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (const ResourceLimit& l : options.limits) {
            rlimit limit = {l.soft, l.hard};
            // glibc's C++ declaration takes its own enum, not an int.
            if (setrlimit(static_cast<decltype(RLIMIT_CPU)>(l.resource), &limit) != 0)
                childExit("runProgram: cannot set a resource limit\n");
        }
        execve(args[0], args.data(), envp.data());
        childExit("runProgram: cannot execute the program\n");
    }

    close(in[0]);
    close(out[1]);
    close(err[1]);
    setNonBlocking(in[1]);
    if (out[0] >= 0)
        setNonBlocking(out[0]);
    setNonBlocking(err[0]);

    RunResult result;
    size_t written = 0;
    int inFd = in[1];
    if (options.closeStdin || options.inputFromFile || options.input.empty())
        close(inFd), inFd = -1;
    int outFd = out[0], errFd = err[0];
    double deadline = now() + options.timeoutSeconds;
    int status = 0;
    bool reaped = false;

    while (!reaped) {
        pollfd fds[3];
        int count = 0;
        if (inFd >= 0)
            fds[count++] = {inFd, POLLOUT, 0};
        if (outFd >= 0)
            fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0)
            fds[count++] = {errFd, POLLIN, 0};
        poll(fds, count, 20);

        if (inFd >= 0) {
            ssize_t put = write(inFd, options.input.data() + written, options.input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size())
                close(inFd), inFd = -1;
        }
        if (outFd >= 0 && !drain(outFd, result.out))
            close(outFd), outFd = -1;
        if (errFd >= 0 && !drain(errFd, result.err))
            close(errFd), errFd = -1;

        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
        } else if (now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            reaped = true;
        }
    }
    // The child has gone: take what it left in the pipes. Another process
    // that inherited a write end may keep a pipe open, so do not wait for EOF.
    if (inFd >= 0)
        close(inFd);
    if (outFd >= 0)
        drain(outFd, result.out), close(outFd);
    if (errFd >= 0)
        drain(errFd, result.err), close(errFd);

    if (outToFile)
        result.out = readFile(outFile);
    if (options.stderrToFile && options.stdoutTo != Stdout::SharedFile)
        result.err = readFile(errFile);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place with a unique name, so tests running in
    // parallel do not collide.
    std::string pattern = (std::filesystem::temp_directory_path() / "kit-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const
{
    writeFile(file(name), bytes);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since the stream stays in its failed state.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string visible(const std::string& bytes)
{
    std::string shown;
    char hex[8];
    // unsigned char keeps bytes from 0x80 up positive, so 0xE9 prints as \xE9. Backslashes are
    // doubled so that a real one cannot be mistaken for an escape; CR LF shows as \x0D\n.
    for (unsigned char ch : bytes) {
        if (ch == '\n') {
            shown += "\\n";
        } else if (ch == '\\') {
            shown += "\\\\";
        } else if (ch >= 0x20 && ch < 0x7F) {
            shown += static_cast<char>(ch);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            shown += hex;
        }
    }
    return shown;
}

}  // namespace kit

namespace kit {

RunResult runWindowsProgram(const std::string& exe, const std::vector<std::string>& args,
                            RunOptions options)
{
    std::vector<std::string> argv = {"/usr/lib/wine/wine64", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    options.env.push_back("WINEDEBUG=-all");
    options.env.push_back("WINEPREFIX=" KIT_WINE_PREFIX);
    options.stderrToFile = true;
    // Wine now and then fails to start a process, which then never ran any of
    // its own code: CreateProcessW says ERROR_INTERNAL_ERROR, seen once in a
    // CI run on a loaded machine. Where execlet.exe met it, its report says so;
    // nothing of the program ran, so the run is made again. Any other start
    // failure, and any other output, is the test's to judge.
    for (int attempt = 1;; ++attempt) {
        RunResult run = runProgram(argv, options);
        bool wineLostAStart = run.exited && run.exitCode == 255 &&
                              run.out.starts_with("execlet error: Cannot execute ") &&
                              run.out.ends_with(": Internal error\r\n");
        if (!wineLostAStart || attempt == 3)
            return run;
    }
}

}  // namespace kit
