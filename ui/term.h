// The one full-screen terminal: raw mode, the screen modes set at start and
// undone at exit, the window size, and the registration through which
// drawing finds the current capabilities and theme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <termios.h>

#include "ui/cell_buffer.h"
#include "ui/term_caps.h"
#include "ui/theme.h"

struct Terminal {
    // Raw mode and the screen set-up are in force.
    bool raw = false;
    int64_t width = 0;
    int64_t height = 0;
    // Bytes for the terminal not yet written.
    std::string output;
    // The last frame written, for diffing.
    Cell_Buffer previous;
    bool has_previous = false;
    // Standard input's attributes as read at set-up; restored at close.
    struct termios saved_mode = {};
    // What views draw into.
    Cell_Buffer back;
    // The event loop stops at the start of its next pass.
    bool quit = false;
    Theme theme;
    Term_Caps caps;
    // The next loop pass forgets `previous` and repaints.
    bool clear_request = false;
};

// Zeroes the terminal, gives it the "field" theme, registers it and sets it
// up; on success makes `back` at the measured size. False when standard
// input is not a terminal; nothing was written then and the terminal is not
// registered.
bool term_open(Terminal& terminal, std::string_view color_word, bool mouse);
// Capabilities, raw mode, then the screen modes in order: alternate screen
// (or a cleared screen), hidden cursor, mouse reporting.
bool term_init(Terminal& terminal, std::string_view color_word, bool mouse);
// Undoes term_init in reverse order when raw; frees `previous` and `output`.
void term_close(Terminal& terminal);
// Frees `back`, closes, unregisters.
void term_shutdown(Terminal& terminal);

void term_enter_alt(Terminal& terminal);
void term_leave_alt(Terminal& terminal);
void term_hide_cursor(Terminal& terminal);
void term_show_cursor(Terminal& terminal);

bool term_enable_raw(Terminal& terminal);
void term_restore_mode(Terminal& terminal);

// Largest width or height taken from the terminal or the environment.
constexpr int64_t TERM_MAX_SIDE = BUFFER_MAX_SIDE;

// Sets width and height from the window size of the output descriptor, else
// from COLUMNS and LINES (80 x 24 by default), each clamped to
// 1..TERM_MAX_SIDE.
void term_update_size(Terminal& terminal);
struct Window_Size {
    int64_t columns = 0;
    int64_t rows = 0;
    bool ok = false;
};
Window_Size query_window_size();
// The variable's value when its whole text is a decimal integer with an
// optional sign (saturating), else the default.
int64_t env_int(const char* name, int64_t fallback);

void term_register_current(Terminal& terminal);
// Only when this terminal is the registered one.
void term_unregister_current(Terminal& terminal);
// The registered terminal, or null.
Terminal* term_current();

// Forgets the last frame written, so that the next term_present is a full
// repaint.
void term_drop_previous(Terminal& terminal);

// Appended bytes go out in one write; the builder is emptied either way.
// False when the write failed.
bool term_flush(Terminal& terminal);
