// The programs holding the lock of a bus directory, seen from another program's stop: is any of
// them writing? The kernel lists the process that took the lock, which may have handed the
// descriptor on (a child given it, as `flock DIR cmd` does, or a shell that keeps it after the
// `flock` it ran has ended): a process whose descriptor shares the locked open file holds it too,
// and the kernel lists the lock in that descriptor's fdinfo. One that has the directory open on a
// descriptor of its own does not hold it. This process never counts: a lock it holds through a
// descriptor it was started with is not another program's.
//
// Finding every sharer reads every process's descriptors, which costs much on a machine of
// thousands of processes: a wait does it rarely (lock_holders_scan). A look reads the lock list,
// the states of the holders known and the descriptors of their children not read yet: the usual
// hand-on (`flock DIR cmd`, a shell running a command) is seen from the first look.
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
#include <limits>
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

// Whether the process has a descriptor on the directory whose open file holds the lock.
bool process_shares_lock(int proc, const char* pid, const struct stat& dir,
                         const std::string& key) {
    const int fds =
        openat(proc, (std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return false;
    DIR* list = fdopendir(fds);
    if (!list) {
        close(fds);
        return false;
    }
    bool held = false;
    while (const dirent* fd = held ? nullptr : readdir(list)) {
        struct stat st {};
        held = is_pid(fd->d_name) && fstatat(fds, fd->d_name, &st, 0) == 0 &&
               st.st_dev == dir.st_dev && st.st_ino == dir.st_ino &&
               shares_lock(pid, fd->d_name, key);
    }
    closedir(list);
    return held;
}

struct Process_State {
    char state = 0;
    unsigned long long cpu = 0; // all its threads', in clock ticks
};

bool process_state(long pid, Process_State& out) {
    char line[512];
    std::snprintf(line, sizeof line, "/proc/%ld/stat", pid);
    std::FILE* proc = std::fopen(line, "re");
    if (!proc) return false;
    std::size_t n = std::fread(line, 1, sizeof line - 1, proc);
    std::fclose(proc);
    line[n] = 0;
    const char* name_end = std::strrchr(line, ')'); // "pid (name) state ppid ... utime stime"
    unsigned long long user = 0, system = 0;
    if (!name_end || std::sscanf(name_end + 1,
                                 " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u"
                                 " %llu %llu",
                                 &out.state, &user, &system) != 3)
        return false;
    out.cpu = user + system;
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
// child read once; never this process, which a holder may have started.
void add_sharing_children(std::vector<long>& holders, Holder_Look& look, const struct stat& dir,
                          const std::string& key, long self) {
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    for (std::size_t i = 0; i < holders.size(); i++)
        for (long child : children_of(holders[i])) {
            if (child == self ||
                std::find(holders.begin(), holders.end(), child) != holders.end() ||
                !look.not_sharing.insert(child).second)
                continue;
            if (process_shares_lock(proc, std::to_string(child).c_str(), dir, key)) {
                look.not_sharing.erase(child);
                holders.push_back(child);
                look.sharers.push_back(child);
            }
        }
    close(proc);
}

} // namespace

bool lock_holders_scan(const std::string& dir, Holder_Look& look) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return true;
    const std::string key = lock_key(st);
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = proc < 0 ? nullptr : fdopendir(proc);
    if (!list) {
        if (proc >= 0) close(proc);
        return true;
    }
    std::vector<long> found;
    const long self = getpid();
    bool whole = true;
    while (const dirent* p = readdir(list)) {
        // A stop signal ends the wait at once, however many processes are left to read.
        if (stop_signal_came()) {
            whole = false;
            break;
        }
        if (is_pid(p->d_name) && std::atol(p->d_name) != self &&
            process_shares_lock(proc, p->d_name, st, key))
            found.push_back(std::atol(p->d_name));
    }
    closedir(list);
    if (whole) look.sharers = std::move(found);
    return whole;
}

Holder lock_holder(const std::string& dir, Holder_Look& last, double since_last_look) {
    struct stat st {};
    last.least_quiet = std::numeric_limits<double>::infinity();
    if (stat(dir.c_str(), &st) != 0) {
        last.watched.clear();
        return Holder::Unknown;
    }
    const long self = getpid();
    const std::string key = lock_key(st);
    std::vector<long> holders = listed_takers(key);
    Process_State s;
    last.taker_unknown = true;
    for (long pid : holders) {
        const bool there = pid == self || process_state(pid, s);
        last.taker_unknown = last.taker_unknown && !there;
        // The lock stays while one that took it is stopped, whoever else shares it.
        if (there && pid != self && (s.state == 'T' || s.state == 't')) return Holder::Stopped;
    }
    std::erase(holders, self);
    for (long pid : last.sharers)
        if (std::find(holders.begin(), holders.end(), pid) == holders.end()) holders.push_back(pid);
    add_sharing_children(holders, last, st, key, self);
    std::unordered_map<long, Holder_Watch> watched;
    Holder holder = Holder::Unknown;
    for (long pid : holders) {
        if (!process_state(pid, s) || s.state == 'Z' || s.state == 'X') continue;
        const auto before = last.watched.find(pid);
        const bool seen = before != last.watched.end();
        const bool busy = s.state == 'R' || s.state == 'D' || (seen && s.cpu != before->second.cpu);
        // One seen for the first time is watched from now on, however it was found.
        Holder_Watch& w = watched[pid];
        w.cpu = s.cpu;
        w.quiet = seen && !busy ? before->second.quiet + since_last_look : 0;
        last.least_quiet = std::min(last.least_quiet, w.quiet);
        if (busy)
            holder = Holder::Writing;
        else if (holder == Holder::Unknown)
            holder = Holder::Idle;
    }
    last.watched = std::move(watched);
    return holder;
}
