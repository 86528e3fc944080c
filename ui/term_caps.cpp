/*
 * Picks the terminal's capabilities once: an explicit colour word wins, then QEL_UI, then the
 * environment. detect_caps starts from full defaults (truecolor, Unicode glyphs, alternate screen,
 * hidden cursor, mouse), and each branch lowers only what it sets. Because the results are written
 * into current_caps(), the terminal must already be registered for them to stay with it.
 */
#include "ui/term_caps.h"

#include <cstdlib>
#include <string>

// Only ASCII letters are lowered, which is enough to make the word and variable matches below
// case-blind, for example "Truecolor".
static std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

static std::string env_lower(const char* name) {
    const char* value = std::getenv(name);
    return value ? lower_ascii(value) : std::string();
}

static bool one_of(const std::string& word, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (word == n) return true;
    return false;
}

static bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts)
        if (text.find(p) != std::string::npos) return true;
    return false;
}

void caps_set_compat(Term_Caps& caps) {
    caps.level = Color_Level::Ansi16;
    caps.ascii = true;
    caps.alt_screen = true;
    caps.hide_cursor = true;
}

void caps_set_dumb(Term_Caps& caps) {
    caps.level = Color_Level::None;
    caps.ascii = true;
    caps.alt_screen = false;
    caps.hide_cursor = false;
    caps.mouse = false;
}

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        std::string value = env_lower(name);
        if (!value.empty())
            return value.find("utf-8") != std::string::npos ||
                   value.find("utf8") != std::string::npos;
    }
    return true;
}

static void detect_from_environment(Term_Caps& caps) {
    const char* no_color = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but empty counts as unset.
    if (no_color && no_color[0] != '\0') {
        caps.level = Color_Level::None;
        caps.ascii = true;
        caps.mouse = false;
        return;
    }
    std::string term = env_lower("TERM");
    std::string colorterm = env_lower("COLORTERM");
    bool utf8 = locale_is_utf8();
    if (term.empty() || term == "dumb" || term == "unknown") {
        caps_set_dumb(caps);
        return;
    }
    // Without a UTF-8 locale only ASCII glyphs are used; the colour level is still chosen below.
    if (!utf8) caps.ascii = true;
    // These are substring tests, so their order matters: "xterm-kitty" must reach the truecolor
    // test before "xterm" would match it as 256 colours.
    if (contains_any(term, {"linux"})) {
        caps.level = Color_Level::Ansi16;
        // The console gets 16 colours, ASCII glyphs and no alternate screen; mouse keeps its
        // default.
        caps.ascii = true;
        caps.alt_screen = false;
        caps.hide_cursor = true;
        return;
    }
    if (contains_any(term, {"vt100", "vt102"})) {
        caps_set_compat(caps);
        caps.alt_screen = false;
        caps.mouse = false;
        return;
    }
    if (colorterm == "truecolor" || colorterm == "24bit" ||
        contains_any(term, {"truecolor", "direct", "alacritty", "kitty", "foot", "wezterm"})) {
        caps.level = Color_Level::Truecolor;
        return;
    }
    if (contains_any(term, {"256color", "xterm", "screen", "tmux", "rxvt"})) {
        caps.level = Color_Level::Ansi256;
        return;
    }
    // An unrecognised TERM gets 16 colours and ASCII glyphs; the alternate screen, cursor hiding
    // and mouse keep their defaults.
    caps.level = Color_Level::Ansi16;
    caps.ascii = true;
}

void detect_caps(std::string_view color_word) {
    Term_Caps& caps = current_caps();
    caps = Term_Caps{Color_Level::Truecolor, false, true, true, true};
    std::string word = lower_ascii(color_word);
    if (word.empty()) word = env_lower("QEL_UI");
    // "auto", or any word not listed here, falls through to environment detection.
    if (one_of(word, {"full", "modern", "truecolor", "24"})) {
        caps.level = Color_Level::Truecolor;
    } else if (one_of(word, {"256", "ansi256"})) {
        caps.level = Color_Level::Ansi256;
    } else if (one_of(word, {"compat", "basic", "16"})) {
        caps_set_compat(caps);
    } else if (one_of(word, {"dumb", "plain", "ascii"})) {
        caps_set_dumb(caps);
    } else {
        detect_from_environment(caps);
    }
}
