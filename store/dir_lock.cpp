#include "store/dir_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int LOCK_TRIES = 200;
constexpr long LOCK_PAUSE_NS = 10'000'000;

struct Held {
    int fd = -1;
    int depth = 0;
};

// flock belongs to an open file description: a second open of the same
// directory in this process would wait on itself, so nested takes share one.
std::map<std::string, Held>& held_locks() {
    static std::map<std::string, Held> held;
    return held;
}

} // namespace

bool dir_lock_take(Dir_Lock& lock, const std::string& dir) {
    dir_lock_release(lock);
    auto& held = held_locks();
    if (auto it = held.find(dir); it != held.end()) {
        it->second.depth++;
        lock.path = dir;
        return true;
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    for (int i = 0; i < LOCK_TRIES; i++) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held[dir] = Held{fd, 1};
            lock.path = dir;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        struct timespec pause = {0, LOCK_PAUSE_NS};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    return false;
}

void dir_lock_release(Dir_Lock& lock) {
    if (lock.path.empty()) return;
    auto& held = held_locks();
    auto it = held.find(lock.path);
    if (it != held.end() && --it->second.depth == 0) {
        close(it->second.fd); // closing the last descriptor releases the lock
        held.erase(it);
    }
    lock.path.clear();
}

Dir_Lock::~Dir_Lock() {
    dir_lock_release(*this);
}
