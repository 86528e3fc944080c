/*
 * Marks a data directory as in use with an fcntl record lock on its lock file. Running programs
 * take it shared, waiting out a reset, and a reset takes it exclusive without waiting. Each lock
 * taken keeps its descriptor in held_fd for the life of the process. When the exclusive lock is
 * refused, the holder's pid comes from F_GETLK. /proc then tells whether that holder is a
 * listener.
 */
#include "cli/data_dir_lock.h"

#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

#include "cli/regular_file.h"
#include "store/file_read.h"

namespace {

int open_lock_file(const std::string& data_dir) {
    // The lock file is created on first use. An existing file at the path that is not a regular
    // file makes the open fail.
    return regular_file_open(data_dir_lock_path(data_dir), O_RDWR | O_CREAT, 0600);
}

struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 from offset 0 covers the whole file, whatever length it grows to.
    lock.l_len = 0;
    return lock;
}

// Kept open for the life of the process: closing it would drop the lock.
int held_fd = -1;

void keep(int fd) {
    if (held_fd >= 0) close(held_fd);
    held_fd = fd;
}

} // namespace

std::string data_dir_lock_path(const std::string& data_dir) {
    return data_dir + "/qel-tui.lock";
}

bool data_dir_lock_shared(const std::string& data_dir, std::string* problem) {
    const int fd = open_lock_file(data_dir);
    if (fd < 0) {
        if (problem != nullptr) *problem = file_error_text(errno);
        return false;
    }
    // A reset in progress holds the directory for a moment; wait it out.
    struct flock lock = whole_file(F_RDLCK);
    int rc;
    // A signal that interrupts the wait restarts it, so only a real error fails.
    while ((rc = fcntl(fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        if (problem != nullptr) *problem = file_error_text(errno);
        close(fd);
        return false;
    }
    keep(fd);
    return true;
}

Data_Dir_Lock data_dir_lock_exclusive(const std::string& data_dir) {
    const int fd = open_lock_file(data_dir);
    if (fd < 0) {
        // No data directory: nothing can run there.
        if (errno == ENOENT || errno == ENOTDIR) return {true, 0, ""};
        return {false, 0, file_error_text(errno)};
    }
    // The holder may go between the two calls; then try again.
    int error = EAGAIN;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock = whole_file(F_WRLCK);
        if (fcntl(fd, F_SETLK, &lock) == 0) {
            keep(fd);
            return {true, 0, ""};
        }
        error = errno;
        // POSIX lets F_SETLK report a conflicting lock as either EAGAIN or EACCES; any other error
        // ends the attempts.
        if (errno != EAGAIN && errno != EACCES) break;
        struct flock probe = whole_file(F_WRLCK);
        // F_UNLCK here means the holder let go between the two calls, so the loop tries again.
        // After three such races, the EAGAIN text is returned.
        if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            close(fd);
            return {false, probe.l_pid, ""};
        }
    }
    close(fd);
    return {false, 0, file_error_text(error)};
}

std::string data_dir_holder_program(pid_t holder) {
    const std::string listener = "qel-listen";
    char name[32] = {};
    // comm holds the process name and a newline. Only an exact "qel-listen\n" counts, so a gone
    // process, pid 0 or any other name gives "qel-tui".
    const int fd = open(("/proc/" + std::to_string(holder) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, name, sizeof name - 1);
        close(fd);
        if (n > 0 && std::string_view(name, static_cast<std::size_t>(n)) == listener + "\n")
            return listener;
    }
    return "qel-tui";
}
