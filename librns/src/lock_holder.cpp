// The programs holding the lock of a bus directory, seen from another program's stop: is any of
// them writing? The kernel lists the lock with the pid that took it, which may have handed the
// descriptor on (a child given it, as `flock DIR cmd` does, or a shell that keeps it after the
// `flock` it ran has ended), so every process with the directory open counts as a holder.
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
#include <vector>

namespace {

// The pid the kernel lists as taking the directory's flock; -1 when none is listed.
long listed_holder(const struct stat& dir) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return -1;
    char want[48], line[512], type[16], where[48];
    std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(dir.st_dev), minor(dir.st_dev),
                  static_cast<unsigned long long>(dir.st_ino));
    long pid = -1, listed = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line reads "1: -> FLOCK ...".
    while (pid < 0 && std::fgets(line, sizeof line, locks))
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %47s", type, &listed, where) == 3 &&
            std::strcmp(type, "FLOCK") == 0 && std::strcmp(where, want) == 0)
            pid = listed;
    std::fclose(locks);
    return pid;
}

bool is_pid(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; c++)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Other processes with a descriptor on the directory (those of other users cannot be seen).
std::vector<long> processes_holding(const struct stat& dir) {
    std::vector<long> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    const long self = getpid();
    while (const dirent* p = readdir(proc)) {
        if (!is_pid(p->d_name) || std::atol(p->d_name) == self) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* list = opendir(fds.c_str());
        if (!list) continue;
        while (const dirent* fd = readdir(list)) {
            struct stat st {};
            if (is_pid(fd->d_name) && fstatat(dirfd(list), fd->d_name, &st, 0) == 0 &&
                st.st_dev == dir.st_dev && st.st_ino == dir.st_ino) {
                found.push_back(std::atol(p->d_name));
                break;
            }
        }
        closedir(list);
    }
    closedir(proc);
    return found;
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

} // namespace

Holder lock_holder(const std::string& dir, Holder_Look& last) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) return Holder::Unknown;
    const long listed = listed_holder(st);
    Process_State s;
    // The lock stays while the one that took it is stopped, whoever else shares it.
    if (listed > 0 && process_state(listed, s) && (s.state == 'T' || s.state == 't'))
        return Holder::Stopped;
    std::vector<long> holders = processes_holding(st);
    if (listed > 0 && std::find(holders.begin(), holders.end(), listed) == holders.end())
        holders.push_back(listed);
    std::unordered_map<long, unsigned long long> cpu;
    Holder holder = Holder::Unknown;
    for (long pid : holders) {
        if (!process_state(pid, s) || s.state == 'Z' || s.state == 'X') continue;
        const auto before = last.cpu.find(pid);
        const bool busy = before != last.cpu.end() && s.cpu > before->second;
        cpu[pid] = s.cpu;
        if (s.state == 'R' || s.state == 'D' || busy)
            holder = Holder::Writing;
        else if (holder == Holder::Unknown)
            holder = Holder::Idle;
    }
    last.cpu = std::move(cpu);
    return holder;
}
