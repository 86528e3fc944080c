// A user's job that holds a bus directory's lock and works in turns, as one run by
// `flock BUSDIR COMMAND` may:
//
//   work_in_turns WORK_MS SLEEP_MS SECONDS
//       uses WORK_MS of CPU time, then sleeps SLEEP_MS, over and over for SECONDS; then ends.
//   work_in_turns --pid-namespace DIR WORK_MS SLEEP_MS SECONDS -- PROGRAM ARGS...
//       in a pid namespace of its own, with its own /proc: a process takes the lock of DIR, starts
//       that work on the locked descriptor and ends, leaving the lock to the one it was handed on
//       to; then PROGRAM runs there. Ends with PROGRAM's status, with 77 when no pid namespace can
//       be made; everything in it ends with this process.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double clock_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Counted in CPU time, so that a busy machine stretches the turn rather than shortening the work.
[[noreturn]] void work_in_turns(int work_ms, int sleep_ms, int seconds) {
    const double end = clock_seconds(CLOCK_MONOTONIC) + seconds;
    while (clock_seconds(CLOCK_MONOTONIC) < end) {
        const double until = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) + work_ms / 1000.0;
        while (clock_seconds(CLOCK_PROCESS_CPUTIME_ID) < until) {}
        timespec pause{sleep_ms / 1000, (sleep_ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
    }
    _exit(0);
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int hand_on_then_run(const char* dir, int work_ms, int sleep_ms, int seconds, char** program) {
    const pid_t taker = fork();
    if (taker < 0) return 1;
    if (taker == 0) {
        const int fd = open(dir, O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        const pid_t worker = fork();
        if (worker == 0) {
            // Leaves PROGRAM's output alone: what reads it sees its end when PROGRAM ends.
            const int null_fd = open("/dev/null", O_RDWR);
            for (int out : {STDOUT_FILENO, STDERR_FILENO}) dup2(null_fd, out);
            work_in_turns(work_ms, sleep_ms, seconds);
        }
        _exit(worker > 0 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(taker, &status, 0) != taker || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    const pid_t run = fork();
    if (run < 0) return 1;
    if (run == 0) {
        execv(program[0], program);
        _exit(127);
    }
    // The first process of the namespace reaps every process left to it.
    for (;;) {
        const pid_t ended = wait(&status);
        if (ended < 0 && errno != EINTR) return 1;
        if (ended == run) return exit_code(status);
    }
}

int in_pid_namespace(const char* dir, int work_ms, int sleep_ms, int seconds, char** program) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        const char* why = std::strerror(errno);
        (void)!write(STDERR_FILENO, why, std::strlen(why));
        return 77;
    }
    const pid_t first = fork();
    if (first < 0) return 1;
    if (first == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            _exit(77);
        _exit(hand_on_then_run(dir, work_ms, sleep_ms, seconds, program));
    }
    int status = 0;
    while (waitpid(first, &status, 0) != first)
        if (errno != EINTR) return 1;
    return exit_code(status);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4) work_in_turns(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
    // Ended without the checks run at exit: a leak check cannot start its thread in a process
    // whose children go to another pid namespace.
    if (argc >= 8 && std::strcmp(argv[1], "--pid-namespace") == 0 &&
        std::strcmp(argv[6], "--") == 0)
        _exit(in_pid_namespace(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                               argv + 7));
    static const char usage[] =
        "usage: work_in_turns [--pid-namespace DIR] WORK_MS SLEEP_MS SECONDS "
        "[-- PROGRAM ARGS...]\n";
    return write(STDERR_FILENO, usage, sizeof usage - 1) > 0 ? 2 : 2;
}
