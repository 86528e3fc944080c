/*
 * Reads a process's CPU time and run delay from /proc/<pid>/stat and schedstat. It retries while
 * the process is running, and for a child it waits until the child is a zombie so that the figures
 * are final.
 */
#include "support/process_time.h"

#include <cstdio>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace {

Process_Time read_process_time(pid_t pid, char& state) {
    Process_Time t;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = file_text(proc + "/stat");
    // The name in parentheses may itself hold spaces or ')', so the fields are parsed after the
    // last ')'.
    const std::size_t name_end = stat.rfind(')'); // "pid (name) state ppid ... utime stime"
    unsigned long long user = 0, system = 0, ran = 0, waited = 0;
    // A missing file or field, as for a process that has gone, returns read=false with zeros.
    if (name_end == std::string::npos ||
        std::sscanf(stat.c_str() + name_end + 1,
                    " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user,
                    &system) != 3 ||
        std::sscanf(file_text(proc + "/schedstat").c_str(), "%llu %llu", &ran, &waited) != 2)
        return t;
    // stat counts CPU time in clock ticks: 250 ticks at 100 per second give 2.5 seconds.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    t.cpu = static_cast<double>(user + system) / tick;
    t.own = static_cast<double>(steady_now_ns()) / 1e9 - static_cast<double>(waited) / 1e9;
    t.read = true;
    return t;
}

} // namespace

Process_Time process_time(pid_t pid) {
    // The kernel adds a wait for the CPU to the run delay only once it ends: read while the
    // process sleeps, unless it runs on for a while.
    char state = 0;
    Process_Time t = read_process_time(pid, state);
    // After 200 tries, about 0.2 seconds or more, the last reading is returned even if the process
    // is still running.
    for (int tries = 0; t.read && state == 'R' && tries < 200; tries++) {
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
        t = read_process_time(pid, state);
    }
    return t;
}

Process_Time process_time_at_end(pid_t pid, int seconds) {
    const int64_t end = steady_now_ns() + int64_t{seconds} * 1'000'000'000;
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        // WNOWAIT leaves the child unreaped, so its /proc files stay readable; a failed waitid, as
        // for a pid that is not a child of this process, gives read=false.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return {};
        if (info.si_pid == pid) return process_time(pid);
        if (steady_now_ns() >= end) return {};
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}
