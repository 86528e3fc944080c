// Built-in palettes, lookup by name, colour overrides and the current theme.
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Each test starts and ends from the same state: no borrowed theme and "field" as the current
// theme. The binding is dropped before the default is set, because while a theme is bound,
// theme_apply writes into that theme (see the last test) rather than into the program's own.
class Theme_Test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        theme_bind_current(nullptr);
        theme_set_current(theme_by_name("field"));
    }
    // One empty view per key. An empty text fails parse_hex_color, and theme_apply keeps the
    // built-in colour of any key whose text fails to parse, so this array changes no colour.
    static std::array<std::string_view, THEME_KEY_COUNT> no_overrides() { return {}; }
};

// The built-ins come in a fixed order, and index 0 is "field", the theme that lookups by name fall
// back to.
TEST_F(Theme_Test, BuiltinsInOrderWithTheirColours) {
    ASSERT_EQ(theme_names().size(), 4u);
    ASSERT_EQ(builtin_themes().size(), 4u);
    const char* names[] = {"field", "slate", "amber", "mono"};
    for (std::size_t i = 0; i < 4; i++) {
        EXPECT_EQ(theme_names()[i], names[i]);
        EXPECT_EQ(builtin_themes()[i].name, names[i]);
        // The active tab is drawn in the accent colour in every built-in theme.
        EXPECT_EQ(builtin_themes()[i].tab_active, builtin_themes()[i].accent);
    }
    Theme field = builtin_themes()[0];
    EXPECT_EQ(field.bg, (Rgb{12, 18, 24}));
    EXPECT_EQ(field.tab_idle, (Rgb{100, 110, 118}));
    Theme slate = builtin_themes()[1];
    EXPECT_EQ(slate.highlight_fg, (Rgb{220, 230, 240}));
    Theme amber = builtin_themes()[2];
    EXPECT_EQ(amber.status_fg, (Rgb{190, 170, 130}));
    Theme mono = builtin_themes()[3];
    EXPECT_EQ(mono.input_bg, (Rgb{16, 16, 16}));
    EXPECT_EQ(mono.error, (Rgb{160, 160, 160}));
}

// theme_color_at returns a reference into the theme it is given, so comparing addresses checks
// which field each key number selects: 0 is bg, 4 accent, 12 status_bg and 16 tab_idle.
TEST_F(Theme_Test, KeyOrderMatchesFields) {
    Theme theme = theme_by_name("amber");
    EXPECT_EQ(&theme_color_at(theme, 0), &theme.bg);
    EXPECT_EQ(&theme_color_at(theme, 4), &theme.accent);
    EXPECT_EQ(&theme_color_at(theme, 12), &theme.status_bg);
    EXPECT_EQ(&theme_color_at(theme, 16), &theme.tab_idle);
}

TEST_F(Theme_Test, ByNameTrimsAndLowerCasesElseField) {
    EXPECT_EQ(theme_by_name("  Slate \t").name, "slate");
    EXPECT_EQ(theme_by_name("MONO").name, "mono");
    EXPECT_EQ(theme_by_name("solarized").name, "field");
    EXPECT_EQ(theme_by_name("").name, "field");
    // This name is six bytes, "mono" followed by a NUL and "x", so the whole length takes part in
    // the match and the lookup falls back to "field".
    EXPECT_EQ(theme_by_name(std::string("mono\0x", 6)).name, "field");
}

TEST_F(Theme_Test, ParseHexColor) {
    struct Case {
        std::string_view text;
        bool ok;
        Rgb color;
    };
    const Case cases[] = {
        {"#ff0000", true, {255, 0, 0}},
        {"00ff00", true, {0, 255, 0}},
        {"  #A0b0C0 ", true, {160, 176, 192}},
        {"", false, {}},
        {"#", false, {}},
        {"#ff00f", false, {}},
        {"#ff00ff0", false, {}},
        {"##ff00ff", false, {}},
        {"#gg0000", false, {}},
        {"#ff 000", false, {}},
        {"0x1234", false, {}},
    };
    for (const Case& c : cases) {
        std::optional<Rgb> got = parse_hex_color(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << c.text;
        // The colour is compared only when a value was both expected and parsed, so an empty
        // optional is never dereferenced.
        if (got && c.ok) {
            EXPECT_EQ(*got, c.color) << c.text;
        }
    }
}

TEST_F(Theme_Test, ApplyOverridesOnlyTheKeysThatParse) {
    auto overrides = no_overrides();
    overrides[4] = "#ff0000";  // accent
    overrides[0] = "00ff00";   // bg, without "#"
    overrides[1] = "#12345";   // fg: five digits, ignored
    overrides[2] = "#1234567"; // muted: seven digits, ignored
    theme_apply("mono", overrides);
    // The expected theme is the built-in "mono" with only the two keys that parsed changed; the
    // five- and seven-digit texts leave fg and muted as they were.
    Theme want = builtin_themes()[3];
    want.accent = {255, 0, 0};
    want.bg = {0, 255, 0};
    const Theme& got = theme_current();
    EXPECT_EQ(got.name, "mono");
    for (std::size_t i = 0; i < THEME_KEY_COUNT; i++)
        EXPECT_EQ(theme_color_at(const_cast<Theme&>(got), i), theme_color_at(want, i)) << i;
}

TEST_F(Theme_Test, ApplyTakesFewerOverridesAndAnUnknownName) {
    // A list shorter than THEME_KEY_COUNT sets only its first keys. Here the single entry is key 0
    // (bg), the unknown name falls back to "field", and fg keeps field's colour.
    std::string_view one[] = {"#010203"};
    theme_apply("solarized", one);
    EXPECT_EQ(theme_current().name, "field");
    EXPECT_EQ(theme_current().bg, (Rgb{1, 2, 3}));
    EXPECT_EQ(theme_current().fg, builtin_themes()[0].fg);
}

TEST_F(Theme_Test, CurrentIsTheDefaultUntilATerminalLendsItsTheme) {
    EXPECT_EQ(theme_current().name, "field");
    theme_apply("slate", no_overrides());
    EXPECT_EQ(theme_current().name, "slate");

    Theme terminal_theme = theme_by_name("field");
    theme_bind_current(&terminal_theme);
    EXPECT_EQ(theme_current().name, "field");
    theme_apply("amber", no_overrides());
    EXPECT_EQ(terminal_theme.name, "amber");

    theme_bind_current(nullptr);
    EXPECT_EQ(theme_current().name, "slate");
}

} // namespace
