// cgroup v1: a cgroup of the box's own in each hierarchy it needs (cpuacct
// for CPU time, memory for the limit and the peak, pids for the processes,
// cpuset for the core when mounted), at
// CONTROLLER-MOUNT/<the caller's own cgroup there>/judgekit-box/ID. The
// caller's own cgroup is read from /proc/self/cgroup, since a controller's
// cgroup is not always its hierarchy's root (a memory cgroup set up for the
// judge, say).
#include "cgroup.h"
#include "cgroup_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Hierarchy {
    std::string controllers;  // as /proc/self/cgroup names them: "cpu,cpuacct"
    std::string base;         // .../judgekit-box
    std::string dir;          // .../judgekit-box/ID
};

bool listHas(const std::string& list, const std::string& name)
{
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(at, end - at, name) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The mount point and mount root of the v1 hierarchy that holds CONTROLLER,
// from /proc/self/mountinfo.
bool findMount(const std::string& mountinfo, const std::string& controller, std::string& point, std::string& root)
{
    for (const std::string& line : linesOf(mountinfo)) {
        std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::string tail = line.substr(dash + 3);  // fstype source superoptions
        if (tail.compare(0, 7, "cgroup ") != 0)
            continue;
        std::size_t options = tail.rfind(' ');
        if (!listHas(tail.substr(options + 1), controller))
            continue;
        // id parent major:minor root point ...
        std::size_t field = 0, from = 0;
        std::string fields[5];
        while (field < 5 && from < dash) {
            std::size_t space = line.find(' ', from);
            fields[field++] = line.substr(from, space - from);
            from = space + 1;
        }
        root = fields[3];
        point = fields[4];
        return true;
    }
    return false;
}

// The caller's cgroup in the hierarchy of CONTROLLER, and that hierarchy's
// controller list, from /proc/self/cgroup ("4:memory:/some/path").
bool findOwnCgroup(const std::string& text, const std::string& controller, std::string& path, std::string& list)
{
    for (const std::string& line : linesOf(text)) {
        std::size_t first = line.find(':');
        std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        list = line.substr(first + 1, second - first - 1);
        if (listHas(list, controller)) {
            path = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

class CgroupV1 final : public Cgroup {
public:
    CgroupV1(int id, unsigned uid) : id_(id), uid_(uid) {}
    ~CgroupV1() override
    {
        for (int fd : joinFiles_)
            close(fd);
    }

    // Finds each hierarchy; false with the reason when a needed one is missing.
    bool find(std::string& error)
    {
        bool ok = false;
        std::string mountinfo = readSmallFile("/proc/self/mountinfo", ok);
        std::string own = ok ? readSmallFile("/proc/self/cgroup", ok) : "";
        if (!ok) {
            error = "cannot read /proc/self/mountinfo or /proc/self/cgroup";
            return false;
        }
        for (const char* controller : {"cpuacct", "memory", "pids", "cpuset"}) {
            std::string point, root, path, list;
            bool needed = std::strcmp(controller, "cpuset") != 0;
            if (!findMount(mountinfo, controller, point, root) || !findOwnCgroup(own, controller, path, list)) {
                if (!needed)
                    continue;
                error = std::string("the cgroup v1 controller ") + controller + " is not mounted";
                return false;
            }
            // A hierarchy mounted from below its root shows that part only.
            if (root != "/" && path.compare(0, root.size(), root) == 0)
                path = path.substr(root.size());
            if (path == "/")
                path.clear();
            Hierarchy h{list, point + path + "/judgekit-box", point + path + "/judgekit-box/" + std::to_string(id_)};
            bool seen = false;
            for (const Hierarchy& other : hierarchies_)
                seen = seen || other.dir == h.dir;
            if (!seen)
                hierarchies_.push_back(h);
            if (std::strcmp(controller, "cpuset") == 0)
                cpuset_ = h.dir;
            else if (std::strcmp(controller, "memory") == 0)
                memory_ = h.dir, ownMemory_ = point + path;
            else if (std::strcmp(controller, "cpuacct") == 0)
                cpuacct_ = h.dir;
            else
                pids_ = h.dir;
        }
        if (access((ownMemory_ + "/memory.memsw.limit_in_bytes").c_str(), F_OK) != 0) {
            // Without the swap account a limit of memory alone lets the box
            // swap: only a machine without swap can do without it.
            bool swaps = false;
            std::string text = readSmallFile("/proc/swaps", swaps);
            if (!swaps || text.find('\n') + 1 < text.size()) {
                error = "swap is on and the memory controller does not count it (boot with swapaccount=1, or turn swap off)";
                return false;
            }
            memsw_ = false;
        }
        return true;
    }

    bool create(const CgroupLimits& limits, std::string& error) override
    {
        for (const Hierarchy& h : hierarchies_) {
            if (mkdir(h.base.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "cannot make " + h.base + ": " + std::strerror(errno);
                return false;
            }
            if (!removeLeftover(h.dir, error))
                return false;
        }
        if (!cpuset_.empty() && !prepareCpusetBase(error))
            return false;
        for (const Hierarchy& h : hierarchies_) {
            if (mkdir(h.dir.c_str(), 0755) != 0) {
                error = "cannot make " + h.dir + ": " + std::strerror(errno);
                return false;
            }
        }
        std::string memory = std::to_string(limits.memory);
        if (!writeSmallFile(memory_ + "/memory.limit_in_bytes", memory, error) ||
            (memsw_ && !writeSmallFile(memory_ + "/memory.memsw.limit_in_bytes", memory, error)) ||
            !writeSmallFile(pids_ + "/pids.max", std::to_string(limits.processes), error))
            return false;
        if (!cpuset_.empty()) {
            // A v1 cpuset that balances load has the scheduler's domains
            // rebuilt whenever its cores change, and when it goes: a global
            // rebuild for each box. Turned off while it has no core yet, it
            // costs nothing; the box's one core needs no balancing.
            if (!writeSmallFile(cpuset_ + "/cpuset.sched_load_balance", "0", error))
                return false;
            bool ok = false;
            std::string mems = readSmallFile(cpuset_ + "/../cpuset.mems", ok);
            std::string cpus = limits.cpu >= 0 ? std::to_string(limits.cpu) : readSmallFile(cpuset_ + "/../cpuset.cpus", ok);
            if (!writeSmallFile(cpuset_ + "/cpuset.cpus", cpus, error) ||
                !writeSmallFile(cpuset_ + "/cpuset.mems", mems, error))
                return false;
        }
        // A v1 memory cgroup reports its OOM kills from kernel 4.13 on; without
        // the count a memory overrun would read as a plain SIGKILL.
        std::uint64_t kills = 0;
        bool ok = false;
        if (!findKey(readSmallFile(memory_ + "/memory.oom_control", ok), "oom_kill", kills)) {
            error = memory_ + "/memory.oom_control has no oom_kill count (a kernel before 4.13)";
            return false;
        }
        for (const Hierarchy& h : hierarchies_) {
            int fd = open((h.dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                error = h.dir + "/cgroup.procs: " + std::strerror(errno);
                return false;
            }
            joinFiles_.push_back(fd);
        }
        return true;
    }

    const std::vector<int>& joinFiles() const override { return joinFiles_; }

    bool cpuTime(std::uint64_t& nanoseconds) override
    {
        return readNumber(cpuacct_ + "/cpuacct.usage", nanoseconds);
    }

    bool usage(CgroupUsage& usage, std::string& error) override
    {
        bool ok = true, read = false;
        ok = ok && readNumber(cpuacct_ + "/cpuacct.usage", usage.cpuTotal);
        ok = ok && readNumber(cpuacct_ + "/cpuacct.usage_user", usage.cpuUser);
        ok = ok && readNumber(cpuacct_ + "/cpuacct.usage_sys", usage.cpuSystem);
        ok = ok && readNumber(memory_ + "/memory.max_usage_in_bytes", usage.memoryPeak);
        ok = ok && findKey(readSmallFile(memory_ + "/memory.oom_control", read), "oom_kill", usage.oomKills);
        ok = ok && findKey(readSmallFile(pids_ + "/pids.events", read), "max", usage.forksRefused);
        if (!ok)
            error = "cannot read the box's measures in " + memory_ + ", " + cpuacct_ + " or " + pids_;
        // The user and system figures are counted at the clock's ticks; the
        // total is exact. As v2 does, the exact total is split as the ticks
        // were (all of it user time when no tick fell in the run).
        std::uint64_t ticks = usage.cpuUser + usage.cpuSystem;
        usage.cpuUser = ticks ? static_cast<std::uint64_t>((unsigned __int128)usage.cpuTotal * usage.cpuUser / ticks)
                              : usage.cpuTotal;
        usage.cpuSystem = usage.cpuTotal - usage.cpuUser;
        return ok;
    }

    // No pid is read from cgroup.procs to be killed: one that has just ended
    // could be reused by a process of the host before the signal. The box's
    // uid is its own, so its processes are the uid's.
    void killAll() override { killEveryProcessOf(uid_); }

    bool empty() override
    {
        bool ok = false;
        std::string procs = readSmallFile(pids_ + "/cgroup.procs", ok);
        return ok && procs.empty();
    }

    bool remove(std::string& error) override
    {
        bool removed = true;
        for (const Hierarchy& h : hierarchies_)
            removed = removeLeftover(h.dir, error) && removed;
        return removed;
    }

    bool pins() const override { return !cpuset_.empty(); }

private:
    // An earlier box of this id whose keeper was killed leaves its cgroup
    // (its processes ended with its init, or are ending).
    bool removeLeftover(const std::string& dir, std::string& error)
    {
        bool ok = false;
        std::string procs = readSmallFile(dir + "/cgroup.procs", ok);
        if (!ok && errno == ENOENT)
            return true;
        if (!procs.empty())
            killEveryProcessOf(uid_);
        return removeCgroupDir(dir, error);
    }

    // A new v1 cpuset cgroup has no cores and no memory nodes: the shared
    // folder takes its parent's before a box's cgroup can take one core.
    bool prepareCpusetBase(std::string& error)
    {
        std::string base = cpuset_.substr(0, cpuset_.rfind('/'));
        bool ok = false;
        std::string cpus = readSmallFile(base + "/cpuset.cpus", ok);
        if (ok && cpus != "\n" && !cpus.empty())
            return true;
        std::string parentCpus = readSmallFile(base + "/../cpuset.cpus", ok);
        std::string parentMems = ok ? readSmallFile(base + "/../cpuset.mems", ok) : "";
        if (!ok) {
            error = "cannot read the cores of " + base + "/..";
            return false;
        }
        return writeSmallFile(base + "/cpuset.cpus", parentCpus, error) &&
               writeSmallFile(base + "/cpuset.mems", parentMems, error);
    }

    int id_;
    unsigned uid_;
    bool memsw_ = true;
    std::vector<Hierarchy> hierarchies_;
    std::string cpuacct_, memory_, pids_, cpuset_, ownMemory_;
    std::vector<int> joinFiles_;
};

}  // namespace

std::unique_ptr<Cgroup> openCgroupV1(int id, unsigned uid, std::string& error)
{
    auto cgroup = std::make_unique<CgroupV1>(id, uid);
    if (!cgroup->find(error))
        return nullptr;
    return cgroup;
}
