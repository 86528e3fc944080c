/*
 * Two safety nets for a raw terminal. Stop signals only set a flag that the event loop polls; the
 * previous handlers are saved at install and put back at restore. The emergency path copies the
 * saved attributes into static storage when it is armed, so a signal handler can restore them
 * without touching the Terminal.
 */
#include "ui/term_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "ui/term_output.h"

// SIGINT too: a raw terminal sends Ctrl+C as a key, so this one comes from outside.
static constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
static volatile sig_atomic_t stop_signalled = 0;
// One slot per entry of STOP_SIGNALS, in the same order.
static struct sigaction previous_actions[std::size(STOP_SIGNALS)];
static bool stop_signals_installed = false;

static void on_stop_signal(int) {
    stop_signalled = 1;
}

void term_stop_signals_install() {
    // Cleared on every install, even a repeated one, so a stop left over from an earlier session
    // does not end the next one.
    stop_signalled = 0;
    if (stop_signals_installed) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait for input returns at once and the loop ends.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &action, &previous_actions[i]);
    stop_signals_installed = true;
}

void term_stop_signals_restore() {
    if (!stop_signals_installed) return;
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
        sigaction(STOP_SIGNALS[i], &previous_actions[i], nullptr);
    stop_signals_installed = false;
    stop_signalled = 0;
}

bool term_stop_signalled() {
    return stop_signalled != 0;
}

static struct termios emergency_mode;
static std::atomic<bool> emergency_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the crash path reads these from a signal handler");

void term_emergency_arm(const struct termios& saved_mode) {
    emergency_mode = saved_mode;
    emergency_armed.store(true);
}

void term_emergency_disarm() {
    emergency_armed.store(false);
}

void term_emergency_restore() {
    // The exchange makes the tear-down run at most once, even when two crash paths reach it.
    if (!emergency_armed.exchange(false)) return;
    int saved_errno = errno;
    static const char teardown[] =
        "\033[0m\033[?2004l\033[?1006l\033[?1002l\033[?1000l\033[?25h\033[?1049l";
    fd_write_all(output_fd.load(), teardown, sizeof teardown - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &emergency_mode);
    errno = saved_errno;
}
