// The programs holding the lock of a bus directory, seen from another program's stop: what do
// they do? The kernel lists the process that took the lock, which may have handed the descriptor
// on (a child given it, as `flock DIR cmd` does, or a shell that keeps it after the `flock` it ran
// has ended): a process whose descriptor shares the locked open file holds it too, and the kernel
// lists the lock in that descriptor's fdinfo. One that has the directory open on a descriptor of
// its own does not hold it. This process never counts: a lock it holds through a descriptor it was
// started with is not another program's.
//
// Finding every sharer reads every process's descriptors, which costs much on a machine of
// thousands of processes: a wait does it rarely (lock_holders_scan), once for all its buses. A look
// reads the lock list, the holders' states and CPU time (to the nanosecond where the kernel keeps
// it for the process, one of a single thread) and the descriptors of their children not read yet:
// the usual hand-on (`flock DIR cmd`, a shell running a command) is seen from the first look.
//
// The kernel shows the taker's pid as this process's pid namespace names it: 0 when the taker has
// ended or lives where this one cannot see it, and then /proc/locks may leave the lock out. Such a
// taker is not watched; its descriptor's sharers are still found by the scan.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <unordered_set>
#include <vector>

namespace {

// How the kernel names the directory in its lock lines: "fe:00:5678".
std::string lock_key(const struct stat& dir) {
    char key[48];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(dir.st_dev), minor(dir.st_dev),
                  static_cast<unsigned long long>(dir.st_ino));
    return key;
}

// The pid of a granted flock on the directory in a lock line ("1: FLOCK  ADVISORY  WRITE 1234
// fe:00:5678 0 EOF"; a waiter's reads "1: -> FLOCK ..."), 0 for a taker this process cannot name;
// -1 when the line is not one.
long flock_taker(const char* line, const std::string& key) {
    char type[16], where[48];
    long pid = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %47s", type, &pid, where) != 3 ||
        std::strcmp(type, "FLOCK") != 0 || key != where)
        return -1;
    return pid;
}

// The pids the kernel lists as holding a flock on the directory: one that took it alone, or
// several sharing it. Those it cannot name (another pid namespace) are left out.
std::vector<long> listed_takers(const std::string& key) {
    std::vector<long> takers;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return takers;
    char line[512];
    while (std::fgets(line, sizeof line, locks))
        if (const long pid = flock_taker(line, key); pid > 0) takers.push_back(pid);
    std::fclose(locks);
    return takers;
}

bool is_pid(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Whether the descriptor's open file holds a flock on the directory.
bool shares_lock(const char* pid, const char* fd, const std::string& key) {
    const std::string path = std::string("/proc/") + pid + "/fdinfo/" + fd;
    std::FILE* info = std::fopen(path.c_str(), "re");
    if (!info) return false;
    char line[512];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, info))
        held = std::strncmp(line, "lock:", 5) == 0 && flock_taker(line + 5, key) >= 0;
    std::fclose(info);
    return held;
}

// A locked directory as a process's descriptors name it.
struct Locked_Dir {
    dev_t dev;
    ino_t ino;
    std::string key;
};

// Which of the directories the process holds the lock of, through a descriptor whose open file
// holds it; `held` as many as `dirs`.
void process_shares_locks(int proc, const char* pid, std::span<const Locked_Dir> dirs,
                          std::vector<bool>& held) {
    held.assign(dirs.size(), false);
    const int fds =
        openat(proc, (std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return;
    DIR* list = fdopendir(fds);
    if (!list) {
        close(fds);
        return;
    }
    std::size_t left = dirs.size();
    while (const dirent* fd = left ? readdir(list) : nullptr) {
        struct stat st {};
        if (!is_pid(fd->d_name) || fstatat(fds, fd->d_name, &st, 0) != 0) continue;
        for (std::size_t i = 0; i < dirs.size(); i++)
            if (!held[i] && st.st_dev == dirs[i].dev && st.st_ino == dirs[i].ino &&
                shares_lock(pid, fd->d_name, dirs[i].key)) {
                held[i] = true;
                left--;
            }
    }
    closedir(list);
}

struct Process_State {
    char state = 0;
    unsigned long long start = 0;
    Holder_Watch cpu;
    double life_cpu = 0; // the threads' that ended too
};

// Seconds of a clock tick, as /proc counts CPU time.
double tick() {
    static const double seconds = [] {
        const long hz = sysconf(_SC_CLK_TCK);
        return hz > 0 ? 1.0 / static_cast<double>(hz) : 0.01;
    }();
    return seconds;
}

// Seconds since the machine started, as a process's start is counted.
double boot_clock() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool process_state(long pid, Process_State& out) {
    char line[512];
    std::snprintf(line, sizeof line, "/proc/%ld/stat", pid);
    std::FILE* proc = std::fopen(line, "re");
    if (!proc) return false;
    std::size_t n = std::fread(line, 1, sizeof line - 1, proc);
    std::fclose(proc);
    line[n] = 0;
    // "pid (name) state ppid ... utime stime cutime cstime priority nice threads itreal start"
    const char* name_end = std::strrchr(line, ')');
    unsigned long long user = 0, system = 0;
    long threads = 0;
    if (!name_end || std::sscanf(name_end + 1,
                                 " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u"
                                 " %llu %llu %*d %*d %*d %*d %ld %*d %llu",
                                 &out.state, &user, &system, &threads, &out.start) != 5)
        return false;
    out.cpu.cpu = out.life_cpu = static_cast<double>(user + system) * tick();
    out.cpu.fine = false;
    // One thread's: the kernel's count to the nanosecond, which a short sleeper's ticks hide.
    if (threads != 1) return true;
    std::snprintf(line, sizeof line, "/proc/%ld/schedstat", pid);
    if (std::FILE* stats = std::fopen(line, "re")) {
        unsigned long long ran = 0;
        if (std::fscanf(stats, "%llu", &ran) == 1) {
            out.cpu.cpu = static_cast<double>(ran) / 1e9;
            out.cpu.fine = true;
            out.life_cpu = std::max(out.life_cpu, out.cpu.cpu);
        }
        std::fclose(stats);
    }
    return true;
}
// The children of a process, those of each of its threads.
std::vector<long> children_of(long pid) {
    std::vector<long> children;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* threads = opendir(task.c_str());
    if (!threads) return children;
    while (const dirent* t = readdir(threads)) {
        if (!is_pid(t->d_name)) continue;
        std::FILE* list = std::fopen((task + "/" + t->d_name + "/children").c_str(), "re");
        if (!list) continue;
        for (long child = 0; std::fscanf(list, "%ld", &child) == 1;) children.push_back(child);
        std::fclose(list);
    }
    closedir(threads);
    return children;
}

// Adds to `holders` the children of holders (theirs too, once found) that share the lock, each
// child read once while it lives; never this process, which a holder may have started.
void add_sharing_children(std::vector<long>& holders, Holder_Look& look, const Locked_Dir& dir,
                          long self) {
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    std::unordered_set<long> not_sharing;
    std::vector<bool> held;
    for (std::size_t i = 0; i < holders.size(); i++)
        for (long child : children_of(holders[i])) {
            if (child == self || std::find(holders.begin(), holders.end(), child) != holders.end())
                continue;
            if (look.not_sharing.contains(child)) {
                not_sharing.insert(child);
                continue;
            }
            process_shares_locks(proc, std::to_string(child).c_str(), {&dir, 1}, held);
            if (held[0]) {
                holders.push_back(child);
                look.sharers.push_back(child);
            } else {
                not_sharing.insert(child);
            }
        }
    look.not_sharing = std::move(not_sharing);
    close(proc);
}

bool locked_dir(const std::string& path, Locked_Dir& out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    out = {st.st_dev, st.st_ino, lock_key(st)};
    return true;
}

} // namespace

bool lock_holders_scan(std::span<const Lock_Scan> scans) {
    std::vector<Locked_Dir> dirs;
    std::vector<Holder_Look*> looks;
    for (const Lock_Scan& s : scans)
        if (Locked_Dir d; locked_dir(*s.dir, d)) {
            dirs.push_back(std::move(d));
            looks.push_back(s.look);
        }
    const int proc = dirs.empty() ? -1 : open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = proc < 0 ? nullptr : fdopendir(proc);
    if (!list) {
        if (proc >= 0) close(proc);
        return true;
    }
    std::vector<std::vector<long>> found(dirs.size());
    std::vector<bool> held;
    const long self = getpid();
    bool whole = true;
    while (const dirent* p = readdir(list)) {
        // A stop signal ends the wait at once, however many processes are left to read.
        if (stop_signal_came()) {
            whole = false;
            break;
        }
        if (!is_pid(p->d_name) || std::atol(p->d_name) == self) continue;
        process_shares_locks(proc, p->d_name, dirs, held);
        for (std::size_t i = 0; i < dirs.size(); i++)
            if (held[i]) found[i].push_back(std::atol(p->d_name));
    }
    closedir(list);
    if (whole)
        for (std::size_t i = 0; i < dirs.size(); i++) looks[i]->sharers = std::move(found[i]);
    return whole;
}

Holders_Seen lock_holders_look(const std::string& path, Holder_Look& last) {
    Holders_Seen seen;
    Locked_Dir dir;
    if (!locked_dir(path, dir)) {
        last.watched.clear();
        return seen;
    }
    const long self = getpid();
    std::vector<long> holders = listed_takers(dir.key);
    Process_State s;
    last.taker_unknown = true;
    for (long pid : holders) {
        const bool there = pid == self || process_state(pid, s);
        last.taker_unknown = last.taker_unknown && !there;
        // The lock stays while one that took it is stopped, whoever else shares it.
        if (there && pid != self && (s.state == 'T' || s.state == 't')) seen.stopped = true;
    }
    if (seen.stopped) return seen;
    std::erase(holders, self);
    for (long pid : last.sharers)
        if (std::find(holders.begin(), holders.end(), pid) == holders.end()) holders.push_back(pid);
    add_sharing_children(holders, last, dir, self);
    std::unordered_map<long, Holder_Watch> watched;
    std::vector<long> living;
    for (long pid : holders) {
        if (!process_state(pid, s) || s.state == 'Z' || s.state == 'X') continue;
        if (std::find(last.sharers.begin(), last.sharers.end(), pid) != last.sharers.end())
            living.push_back(pid);
        const auto before = last.watched.find(pid);
        if (before == last.watched.end() || before->second.start != s.start) {
            // What one seen for the first time did of late is not known: what it ever used is.
            seen.newcomer_cpu = std::max(seen.newcomer_cpu, s.life_cpu);
            const double age = boot_clock() - static_cast<double>(s.start) * tick();
            seen.newcomer_share = std::max(seen.newcomer_share, s.life_cpu / std::max(1.0, age));
        } else if (before->second.fine == s.cpu.fine) {
            seen.cpu += std::max(0.0, s.cpu.cpu - before->second.cpu);
        } else {
            seen.cpu += std::max(0.0, s.life_cpu - before->second.cpu);
        }
        watched[pid] = {s.start, s.cpu.cpu, s.cpu.fine};
    }
    // Those that ended are looked for no more: their pids may be given to others.
    last.sharers = std::move(living);
    last.watched = std::move(watched);
    return seen;
}
