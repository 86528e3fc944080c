#include "app/signals.h"

#include <csignal>
#include <cstring>

namespace {

volatile sig_atomic_t interrupted = 0;
struct sigaction previous_int;
bool installed = false;

void on_interrupt(int) {
    interrupted = 1;
}

} // namespace

void ignore_broken_pipes() {
    signal(SIGPIPE, SIG_IGN);
}

void quit_on_interrupt_install() {
    interrupted = 0;
    if (installed) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait for input ends at once.
    sigaction(SIGINT, &action, &previous_int);
    installed = true;
}

void quit_on_interrupt_restore() {
    if (!installed) return;
    sigaction(SIGINT, &previous_int, nullptr);
    installed = false;
}

bool interrupt_requested() {
    return interrupted != 0;
}
