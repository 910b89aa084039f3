// A run without the box, for a machine that cannot box (no root, a cgroup
// tree not delegated): the solution runs as the judge's own user, within
// the limits a process can be given, and its end is told in the box's
// measures, so that the judge reads every run one way.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <sys/resource.h>

struct UnboxedRun {
    std::string solution;     // its absolute path
    std::string folder;       // its working folder, input.txt in it
    std::string keepFolder;   // where its output.txt is copied
    std::string stdoutPath, stderrPath;
    std::uint64_t cpuTime, wallTime;  // nanoseconds
    std::uint64_t memory, fileSize;   // bytes
    struct rlimit stack;              // the caller's, which the judge raised for itself
};

// Runs the solution and returns its measures, keyed as the box's
// (box=none); or sets WHY and returns none when it could not start.
// SIGHUP, SIGINT or SIGTERM among WAITED ends the run at once and sets
// INTERRUPTED.
std::map<std::string, std::string> runUnboxed(const UnboxedRun& run, const sigset_t& waited, bool& interrupted,
                                              std::string& why);
