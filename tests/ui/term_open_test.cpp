// Opening and closing the terminal on a pseudo-terminal: the exact set-up
// and tear-down bytes, raw mode, and the attributes put back.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "ui/term.h"
#include "ui/term_signals.h"
#include "ui_test_env.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Descriptor 0 is the terminal side of a fresh pseudo-terminal for the scope.
struct Pty_Stdin {
    // The master stays open for the whole scope, because the terminal side is only usable while
    // its master exists.
    int master = -1;
    // A copy of the original descriptor 0; it also serves as the success flag that ok() tests.
    int saved = -1;
    Pty_Stdin() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // Any failure leaves saved at -1, so ok() is false and the destructor only closes the
        // master.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        // O_NOCTTY keeps the pseudo-terminal from becoming the process's controlling terminal.
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        saved = dup(STDIN_FILENO);
        dup2(slave, STDIN_FILENO);
        // After dup2, descriptor 0 holds the terminal side, so the extra handle is closed.
        close(slave);
    }
    ~Pty_Stdin() {
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        }
        if (master >= 0) close(master);
    }
    bool ok() const { return saved >= 0; }
};

// Compares every mode flag word and all control characters, leaving speeds out, so it can show
// that shutdown restored the exact earlier attributes.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Gives 256-colour, Unicode capabilities and a 50x10 size through COLUMNS and LINES, because
// captured output is a file with no window size.
const Env xterm_env = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt},
                       {"LC_CTYPE", std::nullopt}, {"NO_COLOR", std::nullopt},
                       {"COLORTERM", std::nullopt}, {"QEL_UI", std::nullopt},
                       {"COLUMNS", "50"}, {"LINES", "10"}};

TEST(TermOpen, SetUpAndTearDownBytesAndModes) {
    Pty_Stdin pty;
    ASSERT_TRUE(pty.ok());
    // Not the defaults: echo off, a custom erase character.
    termios start;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &start), 0);
    // Echo off and an erase of 0x08 differ from the defaults, so a restore that wrote defaults
    // instead of the saved attributes would fail same_mode.
    start.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    start.c_cc[VERASE] = 0x08;
    ASSERT_EQ(tcsetattr(STDIN_FILENO, TCSANOW, &start), 0);

    // In the open bytes, 1049 is the alternate screen, 25 the cursor, 1000/1002/1006 mouse
    // reporting and 2004 bracketed paste. Close undoes them in reverse order. For "dumb" there is
    // no alternate screen, cursor change or mouse, even when the mouse is asked for, and close
    // instead resets attributes and clears the screen.
    struct {
        const char* word;
        bool mouse;
        const char* open;
        const char* close;
    } cases[] = {
        {"auto", true,
         "\033[?1049h\033[2J\033[H\033[?25l\033[?1000h\033[?1002h\033[?1006h\033[?2004h",
         "\033[?2004l\033[?1006l\033[?1002l\033[?1000l\033[?25h\033[?1049l"},
        {"auto", false, "\033[?1049h\033[2J\033[H\033[?25l\033[?2004h",
         "\033[?2004l\033[?25h\033[?1049l"},
        {"dumb", true, "\033[2J\033[H\033[?2004h", "\033[?2004l\033[0m\033[2J\033[H"},
    };
    for (const auto& c : cases) {
        Scoped_Env env(xterm_env);
        Output_Capture capture;
        Terminal t;
        ASSERT_TRUE(term_open(t, c.word, c.mouse));
        EXPECT_EQ(capture.take(), c.open) << c.word << " mouse " << c.mouse;
        EXPECT_EQ(term_current(), &t);
        EXPECT_EQ(t.theme.name, "field");
        EXPECT_EQ(t.width, 50);
        EXPECT_EQ(t.back.width, 50);
        EXPECT_EQ(t.back.height, 10);
        termios raw;
        tcgetattr(STDIN_FILENO, &raw);
        // Canonical input, echo, signal keys and extended processing are off. VMIN 0 with VTIME 1
        // makes a read return within a tenth of a second even with no input. c_cflag is left as it
        // was.
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | BRKINT | INPCK | ISTRIP), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        EXPECT_EQ(raw.c_cc[VTIME], 1);
        EXPECT_EQ(raw.c_cflag, start.c_cflag);
        term_shutdown(t);
        EXPECT_EQ(capture.take(), c.close);
        EXPECT_EQ(term_current(), nullptr);
        termios after;
        tcgetattr(STDIN_FILENO, &after);
        EXPECT_TRUE(same_mode(after, start));
    }
}

// Standard input is a pipe, so term_open has to fail before writing any bytes or registering a
// terminal.
TEST(TermOpen, NoTerminalOnStandardInputFailsWithoutWriting) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    Output_Capture capture;
    Terminal t;
    EXPECT_FALSE(term_open(t, "auto", true));
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(term_current(), nullptr);
    EXPECT_FALSE(t.raw);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(fds[0]);
    close(fds[1]);
}

TEST(TermOpen, EmergencyRestoreRunsOnceWhileRaw) {
    Pty_Stdin pty;
    ASSERT_TRUE(pty.ok());
    termios start;
    tcgetattr(STDIN_FILENO, &start);
    Scoped_Env env(xterm_env);
    Output_Capture capture;
    // Before any open, nothing is written.
    term_emergency_restore(); // nothing open: nothing written
    EXPECT_EQ(capture.take(), "");
    Terminal t;
    ASSERT_TRUE(term_open(t, "auto", true));
    // Discards the set-up bytes so that only the restore output is compared.
    capture.take();
    term_emergency_restore();
    EXPECT_EQ(capture.take(),
              "\033[0m\033[?2004l\033[?1006l\033[?1002l\033[?1000l\033[?25h\033[?1049l");
    termios after;
    tcgetattr(STDIN_FILENO, &after);
    EXPECT_TRUE(same_mode(after, start));
    // A second call writes nothing, so the restore runs only once per raw session. term_shutdown
    // afterwards must still cope with the terminal already being restored.
    term_emergency_restore();
    EXPECT_EQ(capture.take(), "");
    term_shutdown(t);
}

TEST(TermOpen, StopSignalsAreCaughtOnlyWhileOpen) {
    Pty_Stdin pty;
    ASSERT_TRUE(pty.ok());
    Scoped_Env env(xterm_env);
    Output_Capture capture;
    // Each signal's default action would end the test process, so the raise below shows that
    // term_open installed a handler that only sets the stop flag. Shutdown must bring back the
    // previous handler and clear the flag.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction before;
        sigaction(sig, nullptr, &before);
        Terminal t;
        ASSERT_TRUE(term_open(t, "auto", true));
        EXPECT_FALSE(term_stop_signalled()) << sig;
        raise(sig);
        EXPECT_TRUE(term_stop_signalled()) << sig;
        term_shutdown(t);
        struct sigaction after;
        sigaction(sig, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
        EXPECT_FALSE(term_stop_signalled()) << sig;
    }
}

} // namespace
