// cgroup v2: the box's cgroup is DELEGATED/judgekit-box/ID, where DELEGATED
// is the cgroup the keeper was started in. On a machine that systemd runs,
// systemd owns the tree, and only a cgroup that it delegated (a unit or scope
// with Delegate=yes, which it marks with the trusted.delegate attribute) or
// one below it is the box's to divide; without systemd no one owns it.
//
// v2 lets a cgroup give controllers to its children only while it holds no
// process itself. So on first use every process of DELEGATED (the keeper and
// whoever started it) moves into the leaf DELEGATED/judgekit-keeper, and a
// later keeper that starts there takes the parent as DELEGATED.
#include "cgroup.h"
#include "cgroup_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const std::string Mount = "/sys/fs/cgroup";
const std::string KeeperLeaf = "judgekit-keeper";

// trusted.* attributes are visible only to a process with CAP_SYS_ADMIN, so user.delegate is asked
// for too. Just the exact value "1" counts; a missing attribute, or one longer than the 7 bytes
// offered, gives -1.
bool delegatedHere(const std::string& dir)
{
    char value[8] = {};
    for (const char* name : {"trusted.delegate", "user.delegate"}) {
        ssize_t n = getxattr(dir.c_str(), name, value, sizeof value - 1);
        if (n == 1 && value[0] == '1')
            return true;
    }
    return false;
}

// Matches whole words, so that "cpu" is not found in "cpuset". On "cpuset cpu\n" the hit at 0 is
// followed by "s" and passed over; the hit at 7 stands between a space and a line break and
// counts.
bool hasWord(const std::string& list, const std::string& word)
{
    std::size_t at = 0;
    while ((at = list.find(word, at)) != std::string::npos) {
        std::size_t end = at + word.size();
        if ((at == 0 || list[at - 1] == ' ') && (end == list.size() || list[end] == ' ' || list[end] == '\n'))
            return true;
        at = end;
    }
    return false;
}

// Usable once find has succeeded, since the paths and cpuset_ that the other methods rely on are
// set there. Destruction closes the join descriptor but leaves the cgroup in place; taking it away
// is up to remove.
class CgroupV2 final : public Cgroup {
public:
    CgroupV2(int id, unsigned uid) : id_(id), uid_(uid) {}
    ~CgroupV2() override
    {
        if (joinFile_.size() == 1)
            close(joinFile_[0]);
    }

    bool find(std::string& error)
    {
        bool ok = false;
        std::string own = readSmallFile("/proc/self/cgroup", ok);
        if (!ok || own.compare(0, 3, "0::") != 0) {
            error = "cannot read the keeper's own cgroup from /proc/self/cgroup";
            return false;
        }
        // For "0::/a/b\n" the line break is at 7, so 4 characters are taken: "/a/b". The root's
        // "/" is emptied below, so that paths built on Mount get no doubled slash.
        std::string path = own.substr(3, own.find('\n') - 3);
        if (path == "/")
            path.clear();
        std::size_t slash = path.rfind('/');
        bool inKeeperLeaf = slash != std::string::npos && path.substr(slash + 1) == KeeperLeaf;
        delegated_ = Mount + (inKeeperLeaf ? path.substr(0, slash) : path);
        if (!mayDivide(error))
            return false;
        // Comes after mayDivide, so that no process is moved in a tree that is not the box's to
        // divide. The root cgroup (an empty path) is exempt from the rule against holding
        // processes, and a keeper already in the leaf needs no move.
        if (!inKeeperLeaf && !path.empty() && !moveIntoKeeperLeaf(error))
            return false;
        std::string controllers = readSmallFile(delegated_ + "/cgroup.controllers", ok);
        for (const char* needed : {"memory", "pids"}) {
            if (!hasWord(controllers, needed)) {
                error = "the cgroup v2 controller " + std::string(needed) + " is not available in " + delegated_ +
                        " (cgroup.controllers: " + controllers.substr(0, controllers.find('\n')) + ")";
                return false;
            }
        }
        cpuset_ = hasWord(controllers, "cpuset");
        base_ = delegated_ + "/judgekit-box";
        dir_ = base_ + "/" + std::to_string(id_);
        return true;
    }

    bool create(const CgroupLimits& limits, std::string& error) override
    {
        // The cpu controller is not asked for: cpu.stat gives a cgroup's usage times even where
        // that controller is off.
        std::string wanted = cpuset_ ? "+memory +pids +cpuset" : "+memory +pids";
        if (!enable(delegated_, wanted, error))
            return false;
        if (mkdir(base_.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + base_ + ": " + std::strerror(errno);
            return false;
        }
        // A controller reaches a cgroup only through its parent's subtree_control, so delegated_
        // is enabled before base_, and both before dir_ is made. The leftover has to go first as
        // well: the mkdir below fails on an existing folder, and a new cgroup starts its counters
        // from zero.
        if (!enable(base_, wanted, error) || !removeLeftover(error))
            return false;
        if (mkdir(dir_.c_str(), 0755) != 0) {
            error = "cannot make " + dir_ + ": " + std::strerror(errno);
            return false;
        }
        // memory.peak came with kernel 5.19: without it every run would
        // read as a peak of 0.
        if (access((dir_ + "/memory.peak").c_str(), F_OK) != 0) {
            error = dir_ + "/memory.peak is missing (a kernel before 5.19): the box cannot measure peak memory";
            return false;
        }
        std::string memory = std::to_string(limits.memory);
        // With memory.oom.group set, running out of memory.max ends the cgroup's processes
        // together, not just the one the kernel picks.
        if (!writeSmallFile(dir_ + "/memory.max", memory, error) ||
            !writeSmallFile(dir_ + "/memory.oom.group", "1", error) ||
            !writeSmallFile(dir_ + "/pids.max", std::to_string(limits.processes), error))
            return false;
        // memory.max does not count swapped-out pages, so the cgroup's swap is set to 0 or the
        // machine must have none; otherwise the program could outgrow its limit by swapping.
        if (access((dir_ + "/memory.swap.max").c_str(), F_OK) == 0) {
            if (!writeSmallFile(dir_ + "/memory.swap.max", "0", error))
                return false;
        } else if (!swapIsOff()) {
            error = "swap is on and the memory controller does not count it (boot with swapaccount=1, or turn swap off)";
            return false;
        }
        if (cpuset_ && limits.cpu >= 0 && !writeSmallFile(dir_ + "/cpuset.cpus", std::to_string(limits.cpu), error))
            return false;
        int fd = open((dir_ + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = dir_ + "/cgroup.procs: " + std::strerror(errno);
            return false;
        }
        joinFile_.push_back(fd);
        return true;
    }

    const std::vector<int>& joinFiles() const override { return joinFile_; }

    bool cpuTime(std::uint64_t& nanoseconds) override
    {
        bool ok = false;
        std::uint64_t micro = 0;
        if (!findKey(readSmallFile(dir_ + "/cpu.stat", ok), "usage_usec", micro))
            return false;
        nanoseconds = micro * 1000;
        return true;
    }

    bool usage(CgroupUsage& usage, std::string& error) override
    {
        bool read = false;
        std::string cpu = readSmallFile(dir_ + "/cpu.stat", read);
        std::uint64_t total = 0, user = 0, system = 0;
        bool ok = findKey(cpu, "usage_usec", total) && findKey(cpu, "user_usec", user) &&
                  findKey(cpu, "system_usec", system);
        usage.cpuTotal = total * 1000;
        usage.cpuUser = user * 1000;
        usage.cpuSystem = system * 1000;
        // After the first failure the remaining reads are skipped and their fields keep what the
        // caller had in them, so the figures hold only when true is returned.
        ok = ok && readNumber(dir_ + "/memory.peak", usage.memoryPeak);
        ok = ok && findKey(readSmallFile(dir_ + "/memory.events", read), "oom_kill", usage.oomKills);
        ok = ok && findKey(readSmallFile(dir_ + "/pids.events", read), "max", usage.forksRefused);
        if (!ok)
            error = "cannot read the box's measures in " + dir_;
        return ok;
    }

    // cgroup.kill also catches processes forked while it works. Where the write fails, the signal
    // goes to the uid's processes in whatever cgroup they are, which relies on the uid being the
    // box's alone.
    void killAll() override
    {
        std::string ignored;
        if (!writeSmallFile(dir_ + "/cgroup.kill", "1", ignored))
            killEveryProcessOf(uid_);
    }

    bool empty() override
    {
        bool ok = false;
        std::uint64_t populated = 1;
        // A text without the key reads as not empty, so that a failed read is not taken for the
        // end of the box's processes.
        return findKey(readSmallFile(dir_ + "/cgroup.events", ok), "populated", populated) && populated == 0;
    }

    bool remove(std::string& error) override { return removeLeftover(error); }

    bool pins() const override { return cpuset_; }

private:
    // The tree is the box's to divide only where systemd delegated it, or
    // where no systemd runs at all.
    bool mayDivide(std::string& error)
    {
        if (access("/run/systemd/system", F_OK) != 0)
            return true;
        // Walks up and stops short of Mount: for /a/b it asks /a/b, then /a. One marked cgroup on
        // the way is enough, since what lies below it is delegated with it.
        for (std::string dir = delegated_; dir.size() > Mount.size(); dir = dir.substr(0, dir.rfind('/')))
            if (delegatedHere(dir))
                return true;
        error = "cgroup " + delegated_.substr(Mount.size()) +
                " is systemd's and not delegated: start the box in a scope of its own, as in "
                "systemd-run --scope -p Delegate=yes judgekit-box ...";
        return false;
    }

    bool moveIntoKeeperLeaf(std::string& error)
    {
        std::string leaf = delegated_ + "/" + KeeperLeaf;
        if (mkdir(leaf.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + leaf + ": " + std::strerror(errno);
            return false;
        }
        // Processes may fork while they move: read the list until it is empty.
        for (int round = 0; round < 100; ++round) {
            bool ok = false;
            std::string procs = readSmallFile(delegated_ + "/cgroup.procs", ok);
            if (!ok) {
                error = "cannot read " + delegated_ + "/cgroup.procs";
                return false;
            }
            if (procs.empty())
                return true;
            for (const std::string& pid : linesOf(procs)) {
                std::string ignored;  // a process may end before it moves
                // The kernel takes one process id a write and moves all its threads. A process
                // that could not be moved shows up again in the next round's list, and after 100
                // rounds the whole call fails.
                writeSmallFile(leaf + "/cgroup.procs", pid, ignored);
            }
        }
        error = "the processes of " + delegated_ + " would not move into " + leaf;
        return false;
    }

    // Writes just the controllers that are not on yet: with "memory\n" in the file and "+memory
    // +pids" wanted, it writes "+pids". The "+" is dropped for the comparison because the file
    // lists bare names.
    static bool enable(const std::string& dir, const std::string& wanted, std::string& error)
    {
        bool ok = false;
        std::string have = readSmallFile(dir + "/cgroup.subtree_control", ok);
        std::string missing;
        std::size_t at = 0;
        while (at < wanted.size()) {
            std::size_t end = wanted.find(' ', at);
            if (end == std::string::npos)
                end = wanted.size();
            std::string word = wanted.substr(at, end - at);
            if (!hasWord(have, word.substr(1)))
                missing += (missing.empty() ? "" : " ") + word;
            at = end + 1;
        }
        return missing.empty() || writeSmallFile(dir + "/cgroup.subtree_control", missing, error);
    }

    static bool swapIsOff()
    {
        bool ok = false;
        std::string text = readSmallFile("/proc/swaps", ok);
        // /proc/swaps opens with a heading, and swap is off when nothing follows its line break: a
        // heading of 40 characters gives 40 + 1 >= 41, and a further row makes that false. An
        // unreadable file counts as swap being on.
        return ok && text.find('\n') + 1 >= text.size();
    }

    // A missing folder counts as removed, so create can call this on first use. killAll does not
    // wait for the processes to go; removeCgroupDir does, since rmdir fails while the cgroup holds
    // one.
    bool removeLeftover(std::string& error)
    {
        struct stat st;
        if (lstat(dir_.c_str(), &st) != 0)
            return true;
        if (!empty())
            killAll();
        return removeCgroupDir(dir_, error);
    }

    int id_;
    unsigned uid_;
    bool cpuset_ = false;
    std::string delegated_, base_, dir_;
    std::vector<int> joinFile_;
};

}  // namespace

std::unique_ptr<Cgroup> openCgroupV2(int id, unsigned uid, std::string& error)
{
    auto cgroup = std::make_unique<CgroupV2>(id, uid);
    if (!cgroup->find(error))
        return nullptr;
    return cgroup;
}
