#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/daemon.h"
#include "cli/regular_file.h"
#include "store/file_read.h"
#include "store/path.h"

std::string daemon_pid_path(const std::string& data_dir) {
    return path_absolute(data_dir) + "/qel-tui.pid";
}

std::string daemon_log_path(const std::string& data_dir) {
    return path_absolute(data_dir) + "/daemon.log";
}

std::string listener_pid_path(const std::string& data_dir) {
    return path_absolute(data_dir) + "/qel-listen.pid";
}

static void put_on(int fd, int target) {
    dup2(fd, target);
}

int daemon_log_open(const std::string& log_path, std::string* problem) {
    const int fd = regular_file_open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 && problem != nullptr) *problem = file_error_text(errno);
    return fd;
}

Daemonize_Result daemonize(int log_fd) {
    pid_t pid = fork();
    if (pid < 0) {
        if (log_fd >= 0) close(log_fd);
        return {false, "fork failed"};
    }
    if (pid > 0) _exit(0);
    if (setsid() < 0) return {false, "setsid failed"};
    pid = fork();
    if (pid < 0) return {false, "second fork failed"};
    if (pid > 0) _exit(0);

    // Files the daemon creates are not world-writable.
    umask(022);
    if (chdir("/") != 0) {}

    int in = open("/dev/null", O_RDWR);
    if (in >= 0) {
        put_on(in, STDIN_FILENO);
        if (in > 2) close(in);
    }
    int out = log_fd >= 0 ? log_fd : open("/dev/null", O_WRONLY);
    if (out >= 0) {
        put_on(out, STDOUT_FILENO);
        put_on(out, STDERR_FILENO);
        if (out > 2) close(out);
    }
    return {true, ""};
}

// The descriptor that holds the pid file's lock while the daemon runs.
static int pid_lock_fd = -1;

// Opens and locks the pid file; -1 with the reason when it cannot. A start
// that found the file stale may remove it between our open and our lock, and
// a lock on an unlinked file keeps nobody out: then open the new one.
static int lock_pid_file(const std::string& pid_path, std::string& problem) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never truncates what a link names, never waits on a FIFO.
        int fd = regular_file_open(pid_path, O_WRONLY | O_CREAT, 0644);
        if (fd < 0) {
            problem = file_error_text(errno);
            return -1;
        }
        // Locked before anything is changed: a second daemon on the same data
        // directory fails here and leaves the first one's file alone.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            problem = "locked by another process";
            return -1;
        }
        struct stat opened, named;
        if (fstat(fd, &opened) == 0 && lstat(pid_path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
    problem = "replaced while it was being locked";
    return -1;
}

bool daemon_take_pid(const std::string& pid_path, std::string* problem) {
    std::string why;
    const int fd = lock_pid_file(pid_path, why);
    if (fd < 0) {
        if (problem != nullptr) *problem = why;
        return false;
    }
    if (pid_lock_fd >= 0) close(pid_lock_fd);
    pid_lock_fd = fd;
    return true;
}

bool daemon_write_pid(const std::string& pid_path) {
    if (pid_lock_fd < 0 && !daemon_take_pid(pid_path, nullptr)) return false;
    std::string text = std::to_string(getpid()) + "\n";
    bool ok = ftruncate(pid_lock_fd, 0) == 0 &&
              pwrite(pid_lock_fd, text.data(), text.size(), 0) ==
                  static_cast<ssize_t>(text.size());
    if (!ok) {
        close(pid_lock_fd);
        pid_lock_fd = -1;
    }
    return ok;
}

void daemon_remove_pid(const std::string& pid_path) {
    unlink(pid_path.c_str());
    if (pid_lock_fd >= 0) {
        close(pid_lock_fd);
        pid_lock_fd = -1;
    }
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Pid_Read daemon_parse_pid(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    long value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        digits++;
        // Beyond any real pid; also keeps the number from wrapping into a
        // negative id, which kill() would take as a process group.
        if (value > DAEMON_PID_MAX) return {};
    }
    if (digits == 0 || value <= 0) return {};
    return {static_cast<pid_t>(value), true};
}

Pid_Read daemon_read_pid(const std::string& pid_path) {
    // A FIFO or a link there is no daemon's: never wait on it or follow it.
    int fd = regular_file_open(pid_path, O_RDONLY);
    if (fd < 0) return {};
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096)
        text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (n < 0) return {};
    return daemon_parse_pid(text);
}

bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    return kill(pid, 0) == 0;
}

// Whether another open of the file holds its lock.
static bool pid_file_locked(const std::string& pid_path) {
    int fd = regular_file_open(pid_path, O_RDONLY);
    if (fd < 0) return false;
    bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

// A running program holds its pid file's lock; the pid alone proves nothing,
// since after a kill -9 or a reboot it may belong to any process.
Pid_Read pid_file_holder(const std::string& pid_path) {
    Pid_Read read = daemon_read_pid(pid_path);
    if (!read.ok || read.pid == getpid() || !pid_file_locked(pid_path)) return {};
    return read;
}

Pid_Read daemon_running_in(const std::string& data_dir) {
    return pid_file_holder(daemon_pid_path(data_dir));
}

Pid_Read data_dir_pid_holder(const std::string& data_dir) {
    const Pid_Read daemon = daemon_running_in(data_dir);
    return daemon.ok ? daemon : pid_file_holder(listener_pid_path(data_dir));
}

Pid_Read daemon_running_pid(const std::string& pid_path) {
    Pid_Read read = daemon_read_pid(pid_path);
    if (!read.ok) return {};
    if (pid_file_locked(pid_path)) return read;
    // Stale: its daemon is gone.
    unlink(pid_path.c_str());
    return {};
}

static volatile sig_atomic_t stop_flag = 0;

void on_stop_signal(int) {
    stop_flag = 1;
}

void install_stop_signals() {
    stop_flag = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool stop_requested() {
    return stop_flag != 0;
}
