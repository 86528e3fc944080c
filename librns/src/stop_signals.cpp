// Stop signals while a stop waits for another program: the program's own handlers only set its
// flags, which the library cannot read, so for the wait the library's handler stands in front of
// each one, notes the signal and hands it on. A signal the program ignores is left alone.
//
// A terminal that goes away sends its hangup more than once (the kernel's, and the terminal's or
// the shell's own): a SIGHUP that finds a standard stream on a hung-up terminal is that hangup,
// which began the stop already, not someone asking to cut the wait short.
#include "internal.h"

#include <termios.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction program_actions[std::size(STOP_SIGNALS)];
bool taken[std::size(STOP_SIGNALS)];
volatile sig_atomic_t came = 0;
volatile sig_atomic_t hung_up = 0; // a hangup of the terminal came during the wait

bool ignored(const struct sigaction& a) {
    return !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_IGN;
}

bool runs_a_handler(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) || (a.sa_handler != SIG_DFL && !ignored(a));
}

// A hung-up terminal answers every request with EIO; a live one answers, anything else is no
// terminal. tcgetattr may be called in a signal handler.
bool terminal_hung_up() {
    for (int fd = 0; fd <= 2; fd++) {
        termios modes{};
        if (tcgetattr(fd, &modes) != 0 && errno == EIO) return true;
    }
    return false;
}

void on_stop_signal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (signal == SIGHUP && terminal_hung_up())
        hung_up = 1;
    else
        came = signal;
    errno = saved;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); i++) {
        const struct sigaction& a = program_actions[i];
        if (STOP_SIGNALS[i] != signal || !runs_a_handler(a)) continue;
        if (a.sa_flags & SA_SIGINFO)
            a.sa_sigaction(signal, info, context);
        else
            a.sa_handler(signal);
    }
}

} // namespace

void stop_signals_arm() {
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); i++) {
        if (taken[i] || sigaction(STOP_SIGNALS[i], nullptr, &program_actions[i]) != 0 ||
            ignored(program_actions[i]))
            continue;
        struct sigaction mine {};
        mine.sa_sigaction = on_stop_signal;
        mine.sa_mask = program_actions[i].sa_mask;
        mine.sa_flags = SA_SIGINFO | (program_actions[i].sa_flags & SA_RESTART);
        taken[i] = sigaction(STOP_SIGNALS[i], &mine, nullptr) == 0;
    }
}

bool stop_signal_came() {
    return came != 0;
}

void stop_signals_disarm() {
    bool was_taken[std::size(STOP_SIGNALS)];
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); i++) {
        was_taken[i] = taken[i];
        if (taken[i]) sigaction(STOP_SIGNALS[i], &program_actions[i], nullptr);
        taken[i] = false;
    }
    const int signal = came ? came : hung_up ? SIGHUP : 0;
    came = 0;
    hung_up = 0;
    // A program that left the signal to its default action ends by it, as it would have.
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); i++)
        if (was_taken[i] && STOP_SIGNALS[i] == signal && !runs_a_handler(program_actions[i]))
            raise(signal);
}
