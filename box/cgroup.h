// The box's cgroup: what judgekit-box asks of it, whichever flavour the
// machine mounts. cgroup_v1.cpp keeps one cgroup a controller, each under the
// caller's own cgroup of that controller; cgroup_v2.cpp keeps one cgroup in a
// subtree that systemd (or no one) has delegated. Both put the box's processes
// in a cgroup of their own, apart from the box's init and its keeper, so that
// what the cgroup counts is the program's and nothing else's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the cgroup limits. Sizes in bytes.
struct CgroupLimits {
    std::uint64_t memory = 0;
    std::uint64_t processes = 0;
    int cpu = -1;  // the one core the box runs on
};

// What the cgroup measured. CPU times in nanoseconds.
struct CgroupUsage {
    std::uint64_t cpuTotal = 0;
    std::uint64_t cpuUser = 0;
    std::uint64_t cpuSystem = 0;
    std::uint64_t memoryPeak = 0;
    std::uint64_t oomKills = 0;
    std::uint64_t forksRefused = 0;  // forks the processes limit refused
};

class Cgroup {
public:
    virtual ~Cgroup() = default;

    // Makes the box's cgroup for this id with its limits, after ending and
    // removing what an earlier box of the id left behind. False with the
    // reason in error.
    virtual bool create(const CgroupLimits& limits, std::string& error) = 0;

    // Descriptors of the files that a process writes "0" into to join the
    // box's cgroup (one per v1 hierarchy). Opened by create; the program's
    // process writes into them before it gives up root.
    virtual const std::vector<int>& joinFiles() const = 0;

    // The CPU time so far, read as often as the keeper's clock asks.
    virtual bool cpuTime(std::uint64_t& nanoseconds) = 0;

    // Every measure, once the box has ended.
    virtual bool usage(CgroupUsage& usage, std::string& error) = 0;

    // Ends every process of the cgroup with SIGKILL. Returns at once; the
    // processes are gone when empty() says so.
    virtual void killAll() = 0;
    virtual bool empty() = 0;

    // Ends what is left and removes the cgroup.
    virtual bool remove(std::string& error) = 0;

    // Whether the box can be pinned to one core here.
    virtual bool pins() const = 0;
};

// Which flavour this machine has, and the cgroup of box ID in it; null with
// the one-line reason in error when this machine cannot give the box what it
// needs (a controller missing, a cgroup v2 tree not delegated).
// UID is the box's own: its processes are the only ones that run as it.
std::unique_ptr<Cgroup> openCgroupV1(int id, unsigned uid, std::string& error);
std::unique_ptr<Cgroup> openCgroupV2(int id, unsigned uid, std::string& error);
