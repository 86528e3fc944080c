// What the terminal can show, chosen once at start from the colour setting
// and the environment.
#pragma once

#include <cstdint>
#include <string_view>

enum class Color_Level : int64_t { None = 0, Ansi16 = 1, Ansi256 = 2, Truecolor = 3 };

struct Term_Caps {
    Color_Level level = Color_Level::None;
    // Draw with ASCII glyphs only.
    bool ascii = false;
    bool alt_screen = false;
    bool hide_cursor = false;
    bool mouse = false;
};

// The registered terminal's capabilities, or the module's defaults (level
// None, every flag off) when none is registered.
Term_Caps& current_caps();

// Fills current_caps() from the colour word (the configured colour setting;
// QEL_UI when it is empty) and, for "auto" and unknown words, from NO_COLOR,
// TERM, COLORTERM and the locale.
void detect_caps(std::string_view color_word);
// Ansi16 with ASCII glyphs, alternate screen and hidden cursor; the mouse
// flag is left alone.
void caps_set_compat(Term_Caps& caps);
// No colour, ASCII, no alternate screen, visible cursor, no mouse.
void caps_set_dumb(Term_Caps& caps);
// The first non-empty of LC_ALL, LC_CTYPE, LANG names UTF-8; true when all
// are empty.
bool locale_is_utf8();
