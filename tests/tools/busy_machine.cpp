// A busy machine for the tests of a stop's wait: many idle processes of the user, each holding
// descriptors of its own, and processes that spin.
//
//   busy_machine IDLE SPINNERS
//       forks IDLE processes that open 16 descriptors and pause, and SPINNERS that spin; says
//       "." for every hundred that are there (on a loaded machine each waits its turn for a CPU)
//       and "ready" once all are, and ends them all when it is ended (by any signal) or after
//       ten minutes, should the test be gone.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int DESCRIPTORS = 16;

int say(const char* text, int size) {
    return write(STDOUT_FILENO, text, static_cast<std::size_t>(size)) == size ? 0 : 1;
}

// Leaves the pipes of the test alone, and ends with the one that forked it.
void become_member(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    const int null_fd = open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null_fd, fd);
    if (null_fd > STDERR_FILENO) close(null_fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return say("usage: busy_machine IDLE SPINNERS\n", 34);
    const int idle = std::atoi(argv[1]);
    const int spinners = std::atoi(argv[2]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(600);
    int up[2];
    if (pipe(up) != 0) return 1;
    const pid_t me = getpid();
    for (int n = 0; n < idle + spinners; n++) {
        const pid_t pid = fork();
        if (pid < 0) return say("fork failed\n", 12);
        if (pid > 0) continue;
        become_member(me);
        close(up[0]);
        if (n >= idle) {
            (void)!write(up[1], "s", 1);
            close(up[1]);
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        for (int d = 0; d < DESCRIPTORS; d++) open("/dev/null", O_RDONLY);
        (void)!write(up[1], "i", 1);
        close(up[1]);
        for (;;) pause();
    }
    close(up[1]);
    char byte;
    for (int n = 0; n < idle + spinners; n++) {
        if (read(up[0], &byte, 1) != 1) return say("a member did not start\n", 23);
        if (n % 100 == 99 && say(".", 1) != 0) return 1;
    }
    if (say("ready\n", 6) != 0) return 1;
    // Any signal that ends this process ends the others through their death signal.
    for (;;) pause();
}
