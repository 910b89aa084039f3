// Runs a program under test as a child process: feeds it bytes on standard
// input, collects standard output and standard error separately, and returns
// how it ended. Used by the end-to-end tests of every program in the kit.
#pragma once

#include <string>
#include <vector>

namespace kit {

// One resource limit set in the child before exec, as setrlimit takes it
// (RLIMIT_FSIZE, RLIMIT_NOFILE, ...; RLIM_INFINITY for no limit).
struct ResourceLimit {
    int resource;
    unsigned long long soft;
    unsigned long long hard;
};

// Where the child's standard output goes.
enum class Stdout {
    Pipe,        // collected into RunResult::out
    Closed,      // descriptor 1 closed
    DevFull,     // /dev/full: every write fails with ENOSPC
    ReaderGone,  // a pipe whose read end is already closed
    SharedFile,  // one file that standard error goes to as well (RunResult::out)
    File,        // a regular file; its bytes land in RunResult::out
};

struct RunOptions {
    std::string input;               // bytes on standard input
    bool closeStdin = false;         // descriptor 0 closed instead
    bool inputFromFile = false;      // input comes from a regular file, not a pipe
    Stdout stdoutTo = Stdout::Pipe;
    bool stderrToFile = false;       // a file rather than a pipe (wine keeps pipes open)
    std::string dir;                 // working directory; empty: the test's own
    std::vector<std::string> env;    // NAME=value entries added to the environment
    std::vector<int> ignoredSignals; // set to SIG_IGN in the child before exec
    std::vector<int> blockedSignals; // the child's signal mask (empty otherwise)
    std::vector<ResourceLimit> limits;
    int timeoutSeconds = 60;         // the child is killed after this
};

struct RunResult {
    std::string out;
    std::string err;
    bool exited = false;  // ended by exit; exitCode holds its status
    int exitCode = -1;
    int signal = 0;       // the signal that ended it, when !exited
    bool timedOut = false;
};

// argv[0] is the path of the program; no search of PATH.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A fresh directory under the system's temporary folder, removed with its
// files when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Readable form of a byte string for assertion messages.
std::string visible(const std::string& bytes);

}  // namespace kit

namespace kit {

// Runs a Windows program of the kit under wine (64-bit loader, debug output
// off) in the tests' own prefix, which the WinePrefix test makes. Wine's
// standard error goes to a file: a wineserver that lingers after the program
// would otherwise hold a pipe open.
RunResult runWindowsProgram(const std::string& exe, const std::vector<std::string>& args,
                            RunOptions options = {});

}  // namespace kit
