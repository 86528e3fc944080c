/*
 * Owns the one full-screen terminal: a registered pointer through which caps and theme are found,
 * raw mode on standard input, the screen modes set at start and undone at close, and the window
 * size. term_open zeroes, registers, runs term_init, then sizes `back`; term_close undoes
 * term_init's screen modes in reverse; term_shutdown frees `back`, closes and unregisters. Each
 * escape sequence goes out at once through append_flush.
 */
#include "ui/term.h"

#include <algorithm>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "ui/input.h"
#include "ui/term_output.h"
#include "ui/term_signals.h"

static Terminal* registered = nullptr;
static Term_Caps default_caps;

Term_Caps& current_caps() {
    return registered ? registered->caps : default_caps;
}

Terminal* term_current() {
    return registered;
}

void term_register_current(Terminal& terminal) {
    registered = &terminal;
    theme_bind_current(&terminal.theme);
}

void term_unregister_current(Terminal& terminal) {
    // A terminal that is not the registered one cannot unbind the one that is.
    if (registered != &terminal) return;
    registered = nullptr;
    theme_bind_current(nullptr);
}

void term_drop_previous(Terminal& terminal) {
    terminal.has_previous = false;
    buffer_destroy(terminal.previous);
}

bool term_flush(Terminal& terminal) {
    if (terminal.output.empty()) return true;
    // Output is cleared even when the write fails, so a failed frame is never resent byte for
    // byte.
    bool ok = output_write(terminal.output);
    terminal.output.clear();
    return ok;
}

static void append_flush(Terminal& terminal, std::string_view bytes) {
    terminal.output.append(bytes);
    term_flush(terminal);
}

void term_enter_alt(Terminal& terminal) {
    append_flush(terminal, "\033[?1049h\033[2J\033[H");
}

void term_leave_alt(Terminal& terminal) {
    append_flush(terminal, "\033[?1049l");
}

void term_hide_cursor(Terminal& terminal) {
    append_flush(terminal, "\033[?25l");
}

void term_show_cursor(Terminal& terminal) {
    append_flush(terminal, "\033[?25h");
}

bool term_enable_raw(Terminal& terminal) {
    if (tcgetattr(STDIN_FILENO, &terminal.saved_mode) != 0) return false;
    struct termios raw = terminal.saved_mode;
    // Keys arrive as typed: no CR-to-NL mapping, no Ctrl+S/Ctrl+Q flow control, no signals from
    // Ctrl+C, no echo and no line buffering; with OPOST off, output newlines are not turned into
    // CR LF.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
    // VMIN 0 with VTIME 1: a read returns what has arrived, or nothing after a tenth of a second,
    // so the loop keeps turning.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

void term_restore_mode(Terminal& terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved_mode);
}

int64_t env_int(const char* name, int64_t fallback) {
    const char* text = std::getenv(name);
    if (!text) return fallback;
    std::string_view s(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return fallback;
    constexpr int64_t limit = INT64_MAX;
    int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fallback;
        int digit = c - '0';
        // Saturates rather than overflowing: once value * 10 + digit would pass INT64_MAX it stays
        // there, so "-99999999999999999999" gives -INT64_MAX.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

Window_Size query_window_size() {
    struct winsize ws = {};
    if (ioctl(output_fd.load(), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return {};
    return {ws.ws_col, ws.ws_row, true};
}

void term_update_size(Terminal& terminal) {
    Window_Size size = query_window_size();
    if (!size.ok) {
        size.columns = env_int("COLUMNS", 80);
        size.rows = env_int("LINES", 24);
    }
    // The clamp also covers the fallback, so COLUMNS=0 or a negative LINES still yields at least
    // 1.
    terminal.width = std::clamp<int64_t>(size.columns, 1, TERM_MAX_SIDE);
    terminal.height = std::clamp<int64_t>(size.rows, 1, TERM_MAX_SIDE);
}

bool term_init(Terminal& terminal, std::string_view color_word, bool mouse) {
    detect_caps(color_word);
    if (!mouse) current_caps().mouse = false;
    terminal.raw = false;
    terminal.width = 0;
    terminal.height = 0;
    terminal.previous = Cell_Buffer{};
    terminal.has_previous = false;
    terminal.saved_mode = {};
    terminal.output = std::string();
    terminal.output.reserve(64 * 1024);
    if (!term_enable_raw(terminal)) return false;
    terminal.raw = true;
    // Armed only once raw mode is on, so the crash path restores the attributes term_enable_raw
    // saved.
    term_emergency_arm(terminal.saved_mode);
    term_stop_signals_install();
    input_reset();
    const Term_Caps& caps = current_caps();
    if (caps.alt_screen)
        term_enter_alt(terminal);
    else
        append_flush(terminal, "\033[2J\033[H");
    if (caps.hide_cursor) term_hide_cursor(terminal);
    // Button presses, motion while a button is held, and SGR-encoded coordinates; term_close turns
    // them off in reverse order.
    if (caps.mouse) append_flush(terminal, "\033[?1000h\033[?1002h\033[?1006h");
    // Pasted text comes marked, so that its line breaks are not Enter.
    append_flush(terminal, "\033[?2004h");
    term_update_size(terminal);
    return true;
}

bool term_open(Terminal& terminal, std::string_view color_word, bool mouse) {
    // Registration comes before term_init because detect_caps fills current_caps(), which is this
    // terminal's caps only once it is registered.
    terminal = Terminal{};
    terminal.theme = theme_by_name("field");
    term_register_current(terminal);
    if (!term_init(terminal, color_word, mouse)) {
        term_unregister_current(terminal);
        return false;
    }
    terminal.back = buffer_create(terminal.width, terminal.height);
    return true;
}

void term_close(Terminal& terminal) {
    if (terminal.raw) {
        const Term_Caps& caps = current_caps();
        append_flush(terminal, "\033[?2004l");
        if (caps.mouse) append_flush(terminal, "\033[?1006l\033[?1002l\033[?1000l");
        if (caps.hide_cursor) term_show_cursor(terminal);
        if (caps.alt_screen)
            term_leave_alt(terminal);
        else
            append_flush(terminal, "\033[0m\033[2J\033[H");
        // Disarmed before the attributes are restored, so a crash from here on does not write the
        // tear-down a second time.
        term_emergency_disarm();
        term_restore_mode(terminal);
        term_stop_signals_restore();
        terminal.raw = false;
    }
    term_drop_previous(terminal);
    terminal.output = std::string();
}

void term_shutdown(Terminal& terminal) {
    // Unregistering comes last, so current_caps() still belongs to this terminal while term_close
    // reads it.
    buffer_destroy(terminal.back);
    term_close(terminal);
    term_unregister_current(terminal);
}
