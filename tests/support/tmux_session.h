// Runs a program inside a real terminal emulator (tmux) for screen tests:
// each session has its own server socket in its own directory, so tests can
// run in parallel, and the server is gone when the session is.
//
// The program runs from a small shell script inside the pane that records
// `stty -g` before and after it, its process id and its exit status; the pane
// stays open after the program ends so that the screen and the modes can
// still be read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct Tmux_Spec {
    std::string program;
    std::vector<std::string> args;
    // Set (a value) or unset (nullopt) for the program; the rest is the
    // pane's environment (TERM as tmux sets it, the test's own otherwise).
    std::map<std::string, std::optional<std::string>> env;
    int width = 80;
    int height = 24;
};

struct Tmux_Session {
    // Holds the socket and the script's files.
    std::string dir;
    bool running = false;
    Tmux_Session() = default;
    ~Tmux_Session();
    Tmux_Session(const Tmux_Session&) = delete;
    Tmux_Session& operator=(const Tmux_Session&) = delete;
};

// Starts the server and the program; false when tmux could not start.
bool tmux_start(Tmux_Session& session, const Tmux_Spec& spec);
// Key names as tmux knows them ("C-q", "Up", "Enter", "a").
void tmux_send_keys(Tmux_Session& session, const std::vector<std::string>& keys);
// Text typed as it is.
void tmux_send_text(Tmux_Session& session, std::string_view text);
// Text pasted as a terminal pastes it: line feeds sent as carriage returns,
// and inside the bracketed-paste marks when the program asked for them.
void tmux_paste(Tmux_Session& session, std::string_view text);
// Gives the window a new size, as a terminal resized by its user, and returns
// once the program has drawn its whole frame at that size (false when none
// came within timeout_ms), so that no screen read after it is the old one cut
// to the new size. For a program that repaints every cell on a size change.
bool tmux_resize(Tmux_Session& session, int width, int height, int timeout_ms = 10000);
// Raw bytes for the program's input, such as mouse reports.
void tmux_send_bytes(Tmux_Session& session, std::string_view bytes);
// The visible screen, one line per row without trailing spaces.
std::string tmux_capture_text(Tmux_Session& session);
// The same with the colour and attribute sequences.
std::string tmux_capture_escapes(Tmux_Session& session);
// The columns each line of a captured screen takes: its code points less the
// combining diacritical marks (U+0300-U+036F), which a terminal draws on the
// letter before them.
std::vector<std::size_t> screen_line_columns(std::string_view screen);
// "alternate_on mouse_sgr_flag cursor_flag", such as "1 1 0".
std::string tmux_modes(Tmux_Session& session);

// Polls until the screen holds the text, at most timeout_ms.
bool tmux_wait_text(Tmux_Session& session, std::string_view text, int timeout_ms = 10000);
// Polls until the modes read `want`.
bool tmux_wait_modes(Tmux_Session& session, std::string_view want, int timeout_ms = 10000);
// The program's exit status once it has ended (128 + n after signal n), or
// nullopt when it is still running after timeout_ms.
std::optional<int> tmux_wait_exit(Tmux_Session& session, int timeout_ms = 10000);
// The program's process id, waiting for it to start; -1 when it never did.
pid_t tmux_program_pid(Tmux_Session& session, int timeout_ms = 10000);
// `stty -g` of the pane just before the program started and just after it
// ended (empty until then).
std::string tmux_stty_before(Tmux_Session& session);
std::string tmux_stty_after(Tmux_Session& session);

// Stops the server and removes the directory; the destructor does it too.
void tmux_kill(Tmux_Session& session);
