// Process operations of the client's daemon mode: pid and log paths,
// detaching, the pid file and its lock, and the stop signals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

// No pid on Linux exceeds this (the kernel's ceiling for pid_max).
inline constexpr long DAEMON_PID_MAX = 4194304;

// "<data dir>/qel-tui.pid" and "<data dir>/daemon.log". A relative data
// directory is taken from the current directory, so the paths stay right
// after the daemon changes to "/".
std::string daemon_pid_path(const std::string& data_dir);
std::string daemon_log_path(const std::string& data_dir);
// "<data dir>/qel-listen.pid": a listener writing a client's directory takes
// and writes it with the functions below, as the daemon does its own.
std::string listener_pid_path(const std::string& data_dir);

// daemon.log is moved to daemon.log.1 before it passes this size, so a
// stream of peers' messages cannot fill the disk.
inline constexpr int64_t DAEMON_LOG_MAX_BYTES = 1 << 20;

// Before a line of next_bytes is written: when the log at log_path would pass
// max_bytes, it becomes log_path + ".1" (replacing the older one) and those of
// `fds` that wrote to it write to a new, empty log. When it cannot be moved
// (a directory at the older name) it is emptied in place instead, with a line
// that says so. True when the log was started afresh.
bool daemon_log_rotate(const std::string& log_path, std::span<const int> fds,
                       std::size_t next_bytes, int64_t max_bytes = DAEMON_LOG_MAX_BYTES);

// Opens the log for appending (created with mode 0600), before detaching so
// that a log that cannot be used fails the start. -1 with the reason in
// `problem` ("not a regular file" for a link, a directory or a FIFO).
int daemon_log_open(const std::string& log_path, std::string* problem);

struct Daemonize_Result {
    bool ok = false;
    // "fork failed", "setsid failed" or "second fork failed".
    std::string error;
};

// Detaches from the terminal. The starting process exits with 0 as soon as
// the first fork succeeded; only the detached process returns. Its standard
// output and error go to log_fd (which it takes over), or /dev/null when
// log_fd is -1.
Daemonize_Result daemonize(int log_fd);

// Opens and locks the pid file, before detaching: the lock passes to the
// detached process. False, with the reason in `problem`, when something other
// than a regular file stands there or another process holds the lock.
bool daemon_take_pid(const std::string& pid_path, std::string* problem);
// Writes "<pid>\n" into the file taken (taking it first when it was not) and
// keeps it locked until daemon_remove_pid or the process ends.
bool daemon_write_pid(const std::string& pid_path);
// Deletes the pid file and releases the lock.
void daemon_remove_pid(const std::string& pid_path);

struct Pid_Read {
    pid_t pid = 0;
    bool ok = false;
};

// Leading decimal digits after white space; 0, no digits, or a number above
// DAEMON_PID_MAX read as no pid. So does anything but a regular file at the
// path (never followed, never waited on).
Pid_Read daemon_read_pid(const std::string& pid_path);
Pid_Read daemon_parse_pid(std::string_view text);
bool process_alive(pid_t pid);
// The running daemon's pid, found when another process holds the file's
// lock. An unlocked file is stale and deleted, whatever process its pid names
// now; one that cannot be read stays.
Pid_Read daemon_running_pid(const std::string& pid_path);
// The process other than this one that holds the pid file's lock, with the
// pid the file names. Only looks: a stale pid file stays.
Pid_Read pid_file_holder(const std::string& pid_path);
// Whether a daemon other than this process runs on the data directory, for a
// client that shares it.
Pid_Read daemon_running_in(const std::string& data_dir);
// The daemon or a listener that writes the data directory, known by its pid
// file: that lock still tells when the lock file was deleted under it.
Pid_Read data_dir_pid_holder(const std::string& data_dir);

// SIGTERM, SIGINT and SIGHUP set the stop flag. Install them before
// daemon_write_pid: a stop sent as soon as the pid file appears must not kill
// the daemon before it can remove that file.
void install_stop_signals();
void on_stop_signal(int signal_number);
bool stop_requested();
