// A minimal daemon on the daemon support: daemon_child DATA_DIR.
// Refuses to start beside a running one, takes its pid file and log, detaches,
// writes its pid, and on SIGTERM removes the pid file and exits with 0.
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <time.h>

#include "cli/daemon.h"
#include "cli/output.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string data_dir = argv[1];
    std::string pid_path = daemon_pid_path(data_dir);
    std::string log_path = daemon_log_path(data_dir);

    Pid_Read running = daemon_running_pid(pid_path);
    if (running.ok) {
        write_stderr("qel-tui: daemon already running (pid " + std::to_string(running.pid) + ")\n");
        return 1;
    }
    // Both taken before detaching, so that a start that cannot have them fails.
    std::string problem;
    if (!daemon_take_pid(pid_path, &problem)) {
        write_stderr("qel-tui: cannot use pid file " + pid_path + ": " + problem + "\n");
        return 1;
    }
    const int log_fd = daemon_log_open(log_path, &problem);
    if (log_fd < 0) {
        daemon_remove_pid(pid_path);
        write_stderr("qel-tui: cannot use log file " + log_path + ": " + problem + "\n");
        return 1;
    }
    Daemonize_Result d = daemonize(log_fd);
    if (!d.ok) {
        write_stderr("qel-tui: " + d.error + "\n");
        return 1;
    }
    // Stop signals first: whoever reads the pid file may signal at once.
    install_stop_signals();
    if (!daemon_write_pid(pid_path)) {
        write_stderr("qel-tui daemon: failed to write pid file\n");
        return 1;
    }
    // The mask the daemon runs with, so that a test can see daemonize set it.
    mode_t mask = umask(0);
    umask(mask);
    char started[32];
    std::snprintf(started, sizeof started, "started umask %03o\n", static_cast<unsigned>(mask));
    write_stdout(started);
    while (!stop_requested()) {
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    write_stdout("stopped\n");
    daemon_remove_pid(pid_path);
    return 0;
}
