// Capability detection: the colour setting first, then the environment.
#include <gtest/gtest.h>

#include "ui/term.h"
#include "ui_test_env.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Every variable the detection reads, unset; a case sets what it needs.
Env clean_env(const Env& set) {
    // Every variable the detection reads is unset first and the case's values are laid on top, so
    // values in the test runner's own environment cannot change a result.
    Env env = {{"QEL_UI", std::nullopt},   {"NO_COLOR", std::nullopt}, {"TERM", std::nullopt},
               {"COLORTERM", std::nullopt}, {"LC_ALL", std::nullopt},   {"LC_CTYPE", std::nullopt},
               {"LANG", std::nullopt}};
    for (const auto& [k, v] : set) env[k] = v;
    return env;
}

// Short aliases that keep each table row on one line.
constexpr auto None = Color_Level::None;
constexpr auto A16 = Color_Level::Ansi16;
constexpr auto A256 = Color_Level::Ansi256;
constexpr auto True = Color_Level::Truecolor;

// word is the colour setting given to detect_caps; env holds only the variables that differ from
// the cleared environment.
struct Case {
    const char* word;
    Env env;
    Term_Caps want; // level, ascii, alt_screen, hide_cursor, mouse
};

// full is truecolor with Unicode glyphs. dumb has no colour, ASCII glyphs and no screen control.
// compat is sixteen colours with ASCII glyphs.
const Term_Caps full{True, false, true, true, true};
const Term_Caps dumb{None, true, false, false, false};
const Term_Caps compat{A16, true, true, true, true};

// Words like "24" or "basic" fix the result whatever TERM, NO_COLOR or the locale say. "auto" and
// unknown words such as "solarized" go to the environment. A non-empty NO_COLOR gives no colour
// and no mouse but keeps the alternate screen. "linux" stays at sixteen colours with no alternate
// screen even with COLORTERM set. The first non-empty of LC_ALL, LC_CTYPE and LANG turns ASCII off
// when it names UTF-8 or utf8.
const Case cases[] = {
    // Words of the setting, any case.
    {"full", {{"TERM", "dumb"}}, full},
    {"Modern", {}, full},
    {"truecolor", {}, full},
    {"24", {}, full},
    {"ANSI256", {{"TERM", "vt100"}}, {A256, false, true, true, true}},
    {"256", {}, {A256, false, true, true, true}},
    {"compat", {}, compat},
    {"basic", {}, compat},
    {"16", {{"NO_COLOR", "1"}}, compat},
    {"dumb", {{"TERM", "xterm-kitty"}}, dumb},
    {"plain", {}, dumb},
    {"ascii", {}, dumb},
    // QEL_UI counts only when the setting is empty.
    {"", {{"QEL_UI", "dumb"}, {"TERM", "xterm"}}, dumb},
    {"", {{"QEL_UI", "Compat"}}, compat},
    {"auto", {{"QEL_UI", "dumb"}, {"TERM", "xterm-256color"}, {"LANG", "en_US.UTF-8"}},
     {A256, false, true, true, true}},
    {"AUTO", {{"TERM", "xterm-256color"}}, {A256, false, true, true, true}},
    {"solarized", {{"TERM", "xterm-256color"}}, {A256, false, true, true, true}},
    // NO_COLOR, only when not empty.
    {"auto", {{"NO_COLOR", ""}, {"TERM", "xterm-256color"}}, {A256, false, true, true, true}},
    {"auto", {{"NO_COLOR", "1"}, {"TERM", "xterm-256color"}}, {None, true, true, true, false}},
    // TERM.
    {"auto", {}, dumb},
    {"auto", {{"TERM", ""}}, dumb},
    {"auto", {{"TERM", "dumb"}}, dumb},
    {"auto", {{"TERM", "unknown"}}, dumb},
    {"auto", {{"TERM", "linux"}, {"LANG", "en_US.UTF-8"}}, {A16, true, false, true, true}},
    {"auto", {{"TERM", "vt100"}}, {A16, true, false, true, false}},
    {"auto", {{"TERM", "vt102"}}, {A16, true, false, true, false}},
    {"auto", {{"TERM", "screen"}, {"COLORTERM", "truecolor"}}, full},
    {"auto", {{"TERM", "screen"}, {"COLORTERM", "24BIT"}}, full},
    {"auto", {{"TERM", "xterm-kitty"}}, full},
    {"auto", {{"TERM", "alacritty"}}, full},
    {"auto", {{"TERM", "foot"}}, full},
    {"auto", {{"TERM", "wezterm"}}, full},
    {"auto", {{"TERM", "xterm-direct"}}, full},
    {"auto", {{"TERM", "xterm"}, {"COLORTERM", "yes"}}, {A256, false, true, true, true}},
    {"auto", {{"TERM", "tmux-256color"}}, {A256, false, true, true, true}},
    {"auto", {{"TERM", "rxvt-unicode"}}, {A256, false, true, true, true}},
    {"auto", {{"TERM", "ansi"}}, {A16, true, true, true, true}},
    {"auto", {{"TERM", "linux"}, {"COLORTERM", "truecolor"}}, {A16, true, false, true, true}},
    // The locale decides the glyphs: the first non-empty variable.
    {"auto", {{"TERM", "xterm-256color"}, {"LANG", "C"}}, {A256, true, true, true, true}},
    {"auto", {{"TERM", "xterm-256color"}, {"LC_ALL", ""}, {"LC_CTYPE", "en_US.UTF-8"}, {"LANG", "C"}},
     {A256, false, true, true, true}},
    {"auto", {{"TERM", "xterm-256color"}, {"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}},
     {A256, true, true, true, true}},
    {"auto", {{"TERM", "xterm-256color"}, {"LANG", "de_DE.utf8"}}, {A256, false, true, true, true}},
    {"auto", {{"TERM", "xterm-kitty"}, {"LANG", "POSIX"}}, {True, true, true, true, true}},
};

// Flattens every field into text, so a mismatch shows the whole set and the comparison needs no
// operator== for Term_Caps.
std::string show(const Term_Caps& c) {
    return "level " + std::to_string(static_cast<int>(c.level)) + " ascii " +
           std::to_string(c.ascii) + " alt " + std::to_string(c.alt_screen) + " hide " +
           std::to_string(c.hide_cursor) + " mouse " + std::to_string(c.mouse);
}

TEST(TermCaps, SettingAndEnvironmentChooseTheCapabilities) {
    for (const Case& c : cases) {
        Scoped_Env env(clean_env(c.env));
        // The result is read back through current_caps() and not from a return value.
        detect_caps(c.word);
        const Term_Caps& got = current_caps();
        std::string where = std::string("word '") + c.word + "'";
        for (const auto& [k, v] : c.env) where += " " + k + "=" + v.value_or("(unset)");
        EXPECT_EQ(show(got), show(c.want)) << where;
    }
    // Puts the global back to its defaults, so later tests do not start from the last case.
    current_caps() = Term_Caps{};
}

// With a Terminal registered, detection also fills t.caps. After unregistering, current_caps()
// equals a default Term_Caps, so the "dumb" result did not stay behind globally.
TEST(TermCaps, DetectionWritesTheRegisteredTerminalsCapabilities) {
    Scoped_Env env(clean_env({{"TERM", "xterm-256color"}}));
    Terminal t;
    term_register_current(t);
    detect_caps("dumb");
    EXPECT_EQ(t.caps.level, Color_Level::None);
    EXPECT_TRUE(t.caps.ascii);
    term_unregister_current(t);
    EXPECT_EQ(show(current_caps()), show(Term_Caps{}));
}

// Output is a file, so COLUMNS and LINES decide. Unset or unparsable values give 80x24. A leading
// '+' is accepted. Results are clamped to 1..4096, even for values outside the 64-bit range.
TEST(TermSize, WindowSizeFallsBackToTheEnvironmentClamped) {
    struct {
        std::optional<std::string> columns, lines;
        int64_t width, height;
    } cases[] = {
        {std::nullopt, std::nullopt, 80, 24},
        {"132", "43", 132, 43},
        {"+90", "30", 90, 30},
        {"abc", "", 80, 24},
        {"12x", "-", 80, 24},
        {"0", "-5", 1, 1},
        {"100000", "99999999999999999999999", 4096, 4096},
        {"-99999999999999999999999", "4096", 1, 4096},
    };
    for (const auto& c : cases) {
        Scoped_Env env(Env{{"COLUMNS", c.columns}, {"LINES", c.lines}});
        Output_Capture capture; // a file: no window size
        Terminal t;
        term_update_size(t);
        EXPECT_EQ(t.width, c.width) << c.columns.value_or("(unset)");
        EXPECT_EQ(t.height, c.height) << c.lines.value_or("(unset)");
    }
}

// Only a whole signed integer is read; a leading space or a lone '-' falls back to the default, 7,
// just as an unset variable does.
TEST(TermSize, EnvIntReadsWholeSignedIntegers) {
    Scoped_Env env(Env{{"QEL_TEST_INT", "-42"}});
    EXPECT_EQ(env_int("QEL_TEST_INT", 7), -42);
    setenv("QEL_TEST_INT", " 42", 1);
    EXPECT_EQ(env_int("QEL_TEST_INT", 7), 7);
    setenv("QEL_TEST_INT", "-", 1);
    EXPECT_EQ(env_int("QEL_TEST_INT", 7), 7);
    unsetenv("QEL_TEST_INT");
    EXPECT_EQ(env_int("QEL_TEST_INT", 7), 7);
}

} // namespace
