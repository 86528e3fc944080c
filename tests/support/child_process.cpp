/*
 * Runs a program as a child with stdin from /dev/null, stdout and stderr on pipes, and the
 * parent's environment merged with the caller's. child_start forks and execs, dropping to a given
 * uid and gid when run as root. The returned Child carries the pid and the pipes' read ends.
 * collect is the one place that drains those pipes into child.out and child.err; both the text
 * waits and child_finish use it, and child_finish kills after a deadline, then reaps.
 * child_running peeks at the child without reaping it, child_pids lists this process's direct
 * children from /proc, and child_reap_adopted waits on one pid with a deadline.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is ready on the open pipes, waiting at most `wait_ms`; closes a
// pipe at its end. False once both are closed.
bool collect(Child& child, int wait_ms) {
    // The pollfd entries are built even for closed ends: poll ignores negative descriptors and
    // leaves their revents at 0.
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    if (child.out_fd < 0 && child.err_fd < 0) return false;
    // After EINTR every revents is still 0, so nothing is read and the caller simply calls again.
    if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) return false;
    int* ends[2] = {&child.out_fd, &child.err_fd};
    std::string* texts[2] = {&child.out, &child.err};
    for (int i = 0; i < 2; ++i) {
        if (*ends[i] < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(*ends[i], buffer, sizeof buffer);
        if (n > 0) {
            texts[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
    return child.out_fd >= 0 || child.err_fd >= 0;
}

} // namespace

Child child_start(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, unsigned user) {
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An inherited entry is dropped when the caller sets the same name, so env {"HOME": "/x"}
        // replaces the parent's HOME; LIBRNS_DEBUG is never inherited but can still be passed in
        // env.
        if (!env.contains(name) && name != "LIBRNS_DEBUG") env_texts.push_back(entry);
    }
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers stay valid because env_texts and argv_texts are not changed afterwards.
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    Child child;
    if (pipe2(out, O_CLOEXEC) != 0) return child;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return child;
    }
    child.pid = fork();
    if (child.pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // setgroups and setgid have to come before setuid, while the process still has root's
        // rights; the same number serves as uid and gid, and exit 126 tells this failure apart
        // from an exec failure (127).
        if (user != 0 && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
            _exit(126);
        // execve does no PATH search, so program has to be a path.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops its write ends so that its reads see end of file once the child side closes
    // them.
    close(out[1]);
    close(err[1]);
    child.out_fd = out[0];
    child.err_fd = err[0];
    return child;
}

Child child_start_shell(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env,
                        const std::string& redirect, const std::string& cwd) {
    // The folder comes in as $0 and the program's line as "$@", so no word
    // of them is read by the shell.
    std::vector<std::string> line = {"-c", "cd \"$0\" && exec \"$@\" " + redirect,
                                     cwd.empty() ? "." : cwd, program};
    line.insert(line.end(), args.begin(), args.end());
    return child_start("/bin/sh", line, env);
}

namespace {

bool wait_for_text(Child& child, const std::string& stream, std::string_view text, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (stream.find(text) == std::string::npos) {
        // Each round waits at most 50 ms, and the loop stops early once both pipes are closed.
        if (Clock::now() >= end || !collect(child, 50)) break;
    }
    // Checked again because the loop may have stopped on the deadline or on closed pipes just
    // after the text arrived.
    return stream.find(text) != std::string::npos;
}

} // namespace

bool child_wait_output(Child& child, std::string_view text, int seconds) {
    return wait_for_text(child, child.out, text, seconds);
}

bool child_wait_error(Child& child, std::string_view text, int seconds) {
    return wait_for_text(child, child.err, text, seconds);
}

bool child_running(const Child& child) {
    if (child.pid <= 0) return false;
    siginfo_t info{};
    // Looks without reaping, so that child_finish still sees the status.
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // With WNOHANG, si_pid stays 0 while the child has not exited; a failing waitid, for a pid
    // already reaped for instance, reports it as not running.
    return info.si_pid == 0;
}

int child_reap_adopted(pid_t pid, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        // ECHILD is tolerated, so waiting goes on while the pid is not, or not yet, a child of
        // this process; the loop sleeps 5 ms between tries.
        if (got < 0 && errno != ECHILD && errno != EINTR) return -1;
        if (Clock::now() >= end) return -1;
        poll(nullptr, 0, 5);
    }
}

Child_Result child_finish(Child& child, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    bool killed = false;
    // Keeps draining both pipes until they close; once past the deadline it sends SIGKILL a single
    // time and goes on draining.
    while (collect(child, 50)) {
        if (!killed && Clock::now() >= end) {
            kill(child.pid, SIGKILL);
            killed = true;
        }
    }
    Child_Result result;
    int status = 0;
    if (child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    // Cleared so that later calls leave the reaped pid alone.
    child.pid = -1;
    result.out = std::move(child.out);
    result.err = std::move(child.err);
    return result;
}

std::set<pid_t> child_pids() {
    std::set<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only the all-digit entries in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read by hand: a process that ends meanwhile fails the read (ESRCH),
        // which a stream would throw.
        const int fd = open((e.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[1024];
        const ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        if (n <= 0) continue;
        const std::string stat(buf, static_cast<std::size_t>(n));
        // "pid (comm) state ppid ...": the name may hold any byte but ')' ends it last.
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        // What follows the last ')' is the state, then the parent pid.
        std::istringstream rest(stat.substr(name_end + 1));
        std::string state;
        long ppid = 0;
        // Only processes whose parent is this one count, not their descendants.
        if (rest >> state >> ppid && ppid == getpid())
            out.insert(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}
