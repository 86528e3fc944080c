/*
 * Makes some other process hold an exclusive flock on a bus directory in one of several ways, then
 * ends it. bus_lock_take forks a child that leads its own process group. That child either takes
 * the lock itself and spins, or execs the flock program over sleep, a shell loop or work_in_turns.
 * The parent then waits until a probe finds the lock held. For Stopped_Child it also finds flock's
 * command and stops it. A spinner is steered through a nonblocking pipe whose write end the
 * Bus_Lock keeps, and the destructor kills the whole group and reaps its leader.
 */
#include "support/bus_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace {

// flock(1) as the user's shell finds it; empty when it is not on the PATH.
std::string flock_program() {
    // An unset PATH falls back to "/usr/bin:/bin"; empty entries are skipped, and the first
    // directory with an executable flock wins.
    std::istringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (!dir.empty() && access((dir + "/flock").c_str(), X_OK) == 0) return dir + "/flock";
    return "";
}

// Probes with a nonblocking exclusive flock on a descriptor of its own: only EWOULDBLOCK counts as
// held, any other failure (a missing directory too) gives false, and a probe that did get the lock
// drops it again at close.
bool locked_by_another(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// The state letter of a process, from /proc; 0 when it is gone.
char process_state(pid_t pid) {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    // The stat line reads "pid (comm) S ...", so the state sits two characters past the last ')';
    // an empty or cut-short read yields 0.
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

double steady_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Takes the lock and spins, reading `let_go` without waiting: a byte there is the seconds it
// spins on. Five minutes at most, should the test be gone.
[[noreturn]] void spin_with_lock(const std::string& dir, int let_go) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    // Each byte read moves the deadline: writing 3 makes it now + 3 s, and a later byte replaces
    // that; with the pipe nonblocking and empty, read fails at once and the loop keeps spinning.
    double end = steady_seconds() + 300;
    for (unsigned char seconds = 0; steady_seconds() < end;)
        if (read(let_go, &seconds, 1) == 1) end = steady_seconds() + seconds;
    _exit(0);
}

// The shell's script for a holder that is a shell under `flock`, or null.
const char* shell_script(Bus_Lock_Holder how) {
    // Only the shell-run holders have a script; the others exec flock over a plain command.
    switch (how) {
    case Bus_Lock_Holder::Loops_On_Sleep_0_5: return "while :; do sleep 0.5; done";
    case Bus_Lock_Holder::Loops_On_Sleep_0_3: return "while :; do sleep 0.3; done";
    case Bus_Lock_Holder::Left_A_Sleeper: return "sleep 300 & exit";
    default: return nullptr;
    }
}

} // namespace

Bus_Lock::~Bus_Lock() {
    if (pid > 0) {
        // The group outlives its leader, reaped already when it left a sleeper.
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (let_go >= 0) close(let_go);
}

bool bus_lock_take(Bus_Lock& lock, const std::string& bus_dir, Bus_Lock_Holder how) {
    std::filesystem::create_directories(bus_dir);
    std::filesystem::permissions(bus_dir, std::filesystem::perms::owner_all);
    const std::string flock_path = flock_program();
    // A spinner takes the lock itself, so only the other holders need flock.
    if (how != Bus_Lock_Holder::Spins && flock_path.empty()) return false;
    int pipe_ends[2] = {-1, -1};
    // The pipe is made only for Spins; O_NONBLOCK lets the spinner poll it and keeps
    // bus_lock_let_go from blocking.
    if (how == Bus_Lock_Holder::Spins && pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    lock.pid = fork();
    if (lock.pid == 0) {
        // The child leads a new process group so that kill(-pid) also reaches whatever flock
        // starts.
        setpgid(0, 0);
        if (how == Bus_Lock_Holder::Spins) spin_with_lock(bus_dir, pipe_ends[0]);
        // Holder output goes to /dev/null rather than into the test's own streams.
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null_fd, fd);
        if (how == Bus_Lock_Holder::Works_In_Turns)
            execl(flock_path.c_str(), "flock", bus_dir.c_str(), QEL_TEST_BIN_DIR "/work_in_turns",
                  "100", "900", "15", nullptr);
        else if (const char* script = shell_script(how))
            execl(flock_path.c_str(), "flock", bus_dir.c_str(), "sh", "-c", script, nullptr);
        else
            execl(flock_path.c_str(), "flock", bus_dir.c_str(), "sleep", "300", nullptr);
        // Reached only when execl fails.
        _exit(127);
    }
    if (lock.pid < 0) return false;
    // Set here too, so that no kill of the group comes before the child set it.
    setpgid(lock.pid, lock.pid);
    // The read end stays open only in the spinner.
    if (pipe_ends[0] >= 0) close(pipe_ends[0]);
    lock.let_go = pipe_ends[1];
    // Here the shell backgrounds sleep and exits, so flock ends too; reaping it leaves the sleeper
    // as the only holder, still in the group the destructor kills.
    if (how == Bus_Lock_Holder::Left_A_Sleeper && waitpid(lock.pid, nullptr, 0) != lock.pid)
        return false;
    if (!wait_until([&] { return locked_by_another(bus_dir); })) return false;
    if (how != Bus_Lock_Holder::Stopped_Child) return true;
    // The children file lists the leader's child pids; the first is the command flock ran, here
    // the sleep.
    const std::string children =
        "/proc/" + std::to_string(lock.pid) + "/task/" + std::to_string(lock.pid) + "/children";
    pid_t sleeper = 0;
    if (!wait_until(
            [&] { return static_cast<bool>(std::istringstream(file_text(children)) >> sleeper); }))
        return false;
    kill(sleeper, SIGSTOP);
    // 'T' is the stopped state in /proc stat.
    return wait_until([&] { return process_state(sleeper) == 'T'; });
}

void bus_lock_let_go(Bus_Lock& lock, int seconds) {
    // Only the low byte is sent: 300 seconds becomes 300 - 256 = 44.
    const unsigned char byte = static_cast<unsigned char>(seconds);
    // A byte that cannot be written ends the holder's group at once rather than leaving it
    // spinning.
    if (write(lock.let_go, &byte, 1) != 1) kill(-lock.pid, SIGKILL);
}

const char* bus_lock_holder_name(Bus_Lock_Holder how) {
    switch (how) {
    case Bus_Lock_Holder::Sleeps: return "flock_sleep";
    case Bus_Lock_Holder::Stopped_Child: return "flock_with_its_sleep_stopped";
    case Bus_Lock_Holder::Spins: return "spinning_holder";
    case Bus_Lock_Holder::Works_In_Turns: return "flock_working_in_turns";
    case Bus_Lock_Holder::Loops_On_Sleep_0_5: return "flock_sh_looping_on_sleep_0_5";
    case Bus_Lock_Holder::Loops_On_Sleep_0_3: return "flock_sh_looping_on_sleep_0_3";
    case Bus_Lock_Holder::Left_A_Sleeper: return "flock_sh_leaving_sleep_300";
    }
    // Reached only for a value outside the named holders.
    return "";
}
