#include "cli/daemon.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/output.h"
#include "cli/regular_file.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool daemon_log_rotate(const std::string& log_path, std::span<const int> fds,
                       std::size_t next_bytes, int64_t max_bytes) {
    struct stat log;
    if (stat(log_path.c_str(), &log) != 0 || !S_ISREG(log.st_mode)) return false;
    const auto size = static_cast<uint64_t>(log.st_size);
    if (size == 0 || size + next_bytes <= static_cast<uint64_t>(max_bytes)) return false;

    // Only descriptors on this very file move: one left on /dev/null, or on a
    // log someone else moved away, stays where it is.
    std::vector<int> on_log;
    for (int fd : fds) {
        struct stat st;
        if (fstat(fd, &st) == 0 && same_file(st, log)) on_log.push_back(fd);
    }
    if (on_log.empty()) return false;

    const std::string older = log_path + ".1";
    if (rename(log_path.c_str(), older.c_str()) != 0) {
        // Something that is no log stands at the older name (a directory):
        // the log starts afresh in place rather than grow without bound.
        const int error = errno;
        if (ftruncate(on_log.front(), 0) != 0) return false;
        write_fd(on_log.front(), "qel-tui daemon: cannot move " + log_path + " to " + older +
                                     " (" + std::strerror(error) + "); older lines dropped\n");
        return true;
    }
    // Without a new log the lines go on into the moved one.
    const int fresh = regular_file_open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fresh < 0) return false;
    bool moved = true;
    for (int fd : on_log) {
        const int flags = fcntl(fd, F_GETFD);
        if (dup3(fresh, fd, flags >= 0 && (flags & FD_CLOEXEC) ? O_CLOEXEC : 0) < 0) moved = false;
    }
    close(fresh);
    return moved;
}
