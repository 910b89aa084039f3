// The inside of the box: its init, PID 1 of the box's namespaces, which makes
// the box's root, starts the program as the box's uid and reports to the
// keeper outside how the program ended.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A file or folder of the host bound read-only into the run folder.
struct BoundInput {
    std::string name;  // its name in the run folder
    int fd;            // a detached read-only mount of it, made by the keeper
    bool folder;
};

struct BoxPlan {
    int id = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::string> argv;  // argv[0] is the program's path in the box
    std::vector<std::string> env;
    int programFd = -1;             // a detached read-only mount, put at argv[0] when bindProgram
    bool bindProgram = false;
    std::vector<BoundInput> inputs;
    std::vector<std::string> keep;  // files of the run folder copied out after the run
    int keepDirFd = -1;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    int joinChannel = -1;           // a socket the keeper sends the cgroup's join files on
    std::uint64_t fileSize = 0, openFiles = 0, stack = 0, addressSpace = 0;  // 0: none
    std::uint64_t cpuBackstopSeconds = 0;  // RLIMIT_CPU, should the keeper's clock fail
    std::uint64_t tmpSize = 0, tmpInodes = 0;
    int lifeline = -1;  // read end of a pipe the keeper holds open while it lives
    int report = -1;    // write end of the report pipe
};

// What init tells the keeper; each message is one write, smaller than a
// pipe's atomic size, so messages never interleave.
struct Message {
    enum Kind : std::int32_t { SetupFailed, CannotRun, Started, Kept, Ended } kind;
    std::int32_t value;  // errno (SetupFailed, CannotRun), wait status (Ended),
                         // index into keep (Kept)
    std::int64_t wallNanoseconds;  // Ended: the program's start to its end
    char text[112];                // what failed, or what became of a kept file
};

// Runs as the box's init; never returns.
[[noreturn]] void runInit(const BoxPlan& plan);
