// Rendition sequences at each colour level, the colour reductions and the
// ASCII stand-ins.
#include <gtest/gtest.h>

#include "ui/present.h"

namespace {

// Replaces the global capabilities from current_caps() and puts the previous value back on
// destruction, so a failing case cannot leak its colour level into later tests.
struct Caps_Scope {
    explicit Caps_Scope(Term_Caps caps) : saved(current_caps()) { current_caps() = caps; }
    ~Caps_Scope() { current_caps() = saved; }
    Term_Caps saved;
};

std::string sgr(Color_Level level, Rgb fg, Rgb bg, Cell_Attr attr) {
    // Fields in order: level, ascii, alt_screen, hide_cursor, mouse. Only the level varies between
    // calls; ascii is off.
    Caps_Scope scope({level, false, true, true, true});
    std::string out;
    write_sgr(out, fg, bg, attr);
    return out;
}

// At level None, bold and reverse each get their own sequence after the reset, and dim and
// underline are dropped. At colour levels, the reset, the attributes in the order 1, 2, 4, 7 and
// both colours share one sequence, whatever order the bits were set in. The out-of-range level 7
// renders as truecolor.
TEST(Sgr, SequencePerLevel) {
    const Rgb fg{216, 208, 192}, bg{12, 18, 24};
    struct {
        Color_Level level;
        Cell_Attr attr;
        const char* want;
    } cases[] = {
        {Color_Level::None, 0, "\033[0m"},
        {Color_Level::None, ATTR_BOLD | ATTR_UNDERLINE, "\033[0m\033[1m"},
        {Color_Level::None, ATTR_BOLD | ATTR_DIM | ATTR_REVERSE, "\033[0m\033[1m\033[7m"},
        {Color_Level::Ansi16, 0, "\033[0;97;40m"},
        {Color_Level::Ansi16, ATTR_REVERSE | ATTR_UNDERLINE | ATTR_DIM | ATTR_BOLD,
         "\033[0;1;2;4;7;97;40m"},
        {Color_Level::Ansi256, 0, "\033[0;38;5;187;48;5;16m"},
        {Color_Level::Ansi256, ATTR_DIM, "\033[0;2;38;5;187;48;5;16m"},
        {Color_Level::Truecolor, 0, "\033[0;38;2;216;208;192;48;2;12;18;24m"},
        {Color_Level::Truecolor, ATTR_BOLD | ATTR_UNDERLINE,
         "\033[0;1;4;38;2;216;208;192;48;2;12;18;24m"},
        {static_cast<Color_Level>(7), 0, "\033[0;38;2;216;208;192;48;2;12;18;24m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sgr(c.level, fg, bg, c.attr), c.want)
            << "level " << static_cast<int>(c.level) << " attr " << int{c.attr};
    // Ansi16 uses 30–37 or 90–97 for the foreground and 40–47 or 100–107 for the background. Pure
    // red gives 31 and pure blue background gives 44. Grey 127 gives 37 and grey 128 gives 107,
    // agreeing with the reductions tested below.
    EXPECT_EQ(sgr(Color_Level::Ansi16, {255, 0, 0}, {0, 0, 255}, 0), "\033[0;31;44m");
    EXPECT_EQ(sgr(Color_Level::Ansi16, {127, 127, 127}, {128, 128, 128}, 0), "\033[0;37;107m");
    // Components are written in decimal without leading zeros, and truecolor does no reduction.
    EXPECT_EQ(sgr(Color_Level::Truecolor, {0, 9, 100}, {255, 10, 99}, 0),
              "\033[0;38;2;0;9;100;48;2;255;10;99m");
}

// The 256-colour cube index is 16 + 36r + 6g + b, for example {200,100,200} at cube steps 3,1,3
// gives 16 + 108 + 6 + 3 = 133. Near-greys show the ramp limits: 0–7 give 16, 8 gives 232, 248
// gives 255 and 249 gives 231. The last two rows differ by one blue step yet give 16-colour
// indices 11 and 3, which pins a boundary in that rule.
TEST(Sgr, ColourReductions) {
    struct {
        Rgb c;
        int ansi16, ansi256;
    } cases[] = {
        {{12, 18, 24}, 0, 16},
        {{216, 208, 192}, 15, 187},
        {{128, 128, 128}, 15, 243},
        {{127, 127, 127}, 7, 243},
        {{0, 0, 0}, 0, 16},
        {{7, 7, 7}, 0, 16},
        {{8, 8, 8}, 0, 232},
        {{248, 248, 248}, 15, 255},
        {{249, 249, 249}, 15, 231},
        {{255, 255, 255}, 15, 231},
        {{255, 0, 0}, 1, 196},
        {{0, 255, 0}, 2, 46},
        {{0, 0, 255}, 4, 21},
        {{255, 255, 0}, 11, 226},
        {{200, 100, 200}, 13, 16 + 36 * 3 + 6 * 1 + 3},
        {{200, 100, 50}, 1, 16 + 36 * 3 + 6 * 1 + 0},
        {{130, 130, 100}, 11, 16 + 36 * 2 + 6 * 2 + 1},
        {{130, 130, 99}, 3, 16 + 36 * 2 + 6 * 2 + 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgb_to_16(c.c), c.ansi16) << int{c.c.r} << "," << int{c.c.g} << "," << int{c.c.b};
        EXPECT_EQ(rgb_to_256(c.c), c.ansi256) << int{c.c.r} << "," << int{c.c.g} << "," << int{c.c.b};
    }
}

// In ASCII mode, box lines become '-', '|' or '+', blocks become '#', dots '*', the ellipsis '.',
// arrows '<' or '>', and other non-ASCII runes '?'. Tab, DEL and C1 controls become a space in
// both modes. Printable ASCII and WIDE_CONTINUATION always pass through.
TEST(Sgr, AsciiFallback) {
    struct {
        uint32_t rune, ascii, unicode;
    } cases[] = {
        {0x2500, '-', 0x2500}, {0x2501, '-', 0x2501}, {0x2504, '-', 0x2504}, {0x2505, '-', 0x2505},
        {0x2502, '|', 0x2502}, {0x2503, '|', 0x2503}, {0x2506, '|', 0x2506}, {0x2507, '|', 0x2507},
        {0x250C, '+', 0x250C}, {0x2510, '+', 0x2510}, {0x2514, '+', 0x2514}, {0x2518, '+', 0x2518},
        {0x251C, '+', 0x251C}, {0x2524, '+', 0x2524}, {0x252C, '+', 0x252C}, {0x2534, '+', 0x2534},
        {0x253C, '+', 0x253C}, {0x2580, '#', 0x2580}, {0x2584, '#', 0x2584}, {0x2588, '#', 0x2588},
        {0x258C, '#', 0x258C}, {0x2590, '#', 0x2590}, {0x25A0, '#', 0x25A0}, {0x25AA, '#', 0x25AA},
        {0x00B7, '*', 0x00B7}, {0x2022, '*', 0x2022}, {0x2026, '.', 0x2026}, {0x2190, '<', 0x2190},
        {0x21D0, '<', 0x21D0}, {0x2192, '>', 0x2192}, {0x21D2, '>', 0x21D2}, {0x00E9, '?', 0x00E9},
        {0x4E2D, '?', 0x4E2D}, {0x007F, ' ', ' '},       {0x0009, ' ', ' '},       {0x0085, ' ', ' '},
        {0x009F, ' ', ' '},    {0x00A0, '?', 0x00A0},  {'a', 'a', 'a'},         {'~', '~', '~'},
        {WIDE_CONTINUATION, WIDE_CONTINUATION, WIDE_CONTINUATION},
    };
    for (const auto& c : cases) {
        {
            // The inner braces end the ASCII scope, so each iteration checks both modes and ends
            // with the original capabilities restored.
            Caps_Scope scope({Color_Level::Ansi16, true, true, true, true});
            EXPECT_EQ(ascii_fallback(c.rune), c.ascii) << std::hex << c.rune;
        }
        Caps_Scope scope({Color_Level::Ansi16, false, true, true, true});
        EXPECT_EQ(ascii_fallback(c.rune), c.unicode) << std::hex << c.rune;
    }
}

} // namespace
