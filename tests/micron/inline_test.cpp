/*
 * Tests make_output, which turns one line of markup into styled spans and updates a Parse_State
 * that carries colours, flags and alignment from line to line. It also tests the conversion of
 * colour texts to RGB. spans_of starts each case from fresh defaults, foreground "ddd" and
 * background "default", so results can be written as describe_spans texts.
 */
#include <gtest/gtest.h>

#include "describe.h"
#include "micron/color.h"
#include "micron/parse.h"

namespace {

Parse_State fresh_state() {
    Parse_State s;
    s.fg = s.default_fg = "ddd";
    s.bg = s.default_bg = "default";
    return s;
}

std::string spans_of(const std::string& text, bool escape = false) {
    Parse_State state = fresh_state();
    return describe_spans(make_output(state, text, escape, PAGE_MAX_LINE_BYTES));
}

} // namespace

TEST(MicronInline, FormattingCodesCutSpans) {
    struct Case {
        std::string text;
        bool escape;
        std::string want;
    };
    // A backtick takes exactly one following byte as its code, even the first byte of a multi-byte
    // character. Unknown codes only split the span, and escape turns codes off. Backslashes stay
    // as written in a line with no code; once the line has one, a backslash before a backtick or [
    // is dropped. Links carry a scheme-prefixed URL, and fields show "[name=value]" along with
    // their name.
    for (
        const Case& c : std::vector<Case>{
            {"plain", false, R"(Text"plain"(ddd,default))"},
            {"a\\b", false, R"(Text"a\b"(ddd,default))"},
            {"x\\[y", false, R"(Text"x\[y"(ddd,default))"},
            {"x\\[y`!", false, R"(Text"x[y"(ddd,default))"},
            {"`!x`!y", false, R"(Text"x"(ddd,default,B) Text"y"(ddd,default))"},
            {"`_`*u", false, R"(Text"u"(ddd,default,UI))"},
            {"`!`Ff00a``b", false, R"(Text"a"(f00,default,B) Text"b"(ddd,default))"},
            {"`Bf00a`bb", false, R"(Text"a"(ddd,f00) Text"b"(ddd,default))"},
            {"`Ff00a`fb", false, R"(Text"a"(f00,default) Text"b"(ddd,default))"},
            {"a`Zb", false, R"(Text"a"(ddd,default) Text"b"(ddd,default))"},
            {"a\\`!b", false, R"(Text"a`!b"(ddd,default))"},
            {"a\\]b`!", false, R"(Text"a\]b"(ddd,default))"},
            {"`Ff80x", false, R"(Text"x"(f80,default))"},
            {"`FT00ff00x", false, R"(Text"x"(00ff00,default))"},
            {"`Fabc`Fdefx", false, R"(Text"x"(daebfc,default))"},
            {"`Bab", false, R"(Text"ab"(ddd,default))"},
            {"`\\[x", false, R"(Text"[x"(ddd,default))"},
            {"`\\x", false, R"(Text"\x"(ddd,default))"},
            {"`!x", true, R"(Text"`!x"(ddd,default))"},
            {"`[Home`]x", false, R"(Text"Home"(ddd,default) Text"x"(ddd,default))"},
            {"`[`[`[`[", false, ""},
            {"Name: `<user`Al>!", false,
             R"(Text"Name: "(ddd,default) Field"[user=Al]"(ddd,default)#user Text"!"(ddd,default))"},
            {"`!`[Go`:/p]", false, R"(Link"Go"(ddd,default,B)->nomadnetwork://:/p)"},
            {"\xc3\xa9`\xc3\xa9", false, "Text\"\xc3\xa9\"(ddd,default) Text\"\xa9\"(ddd,default)"},
        })
        EXPECT_EQ(spans_of(c.text, c.escape), c.want) << c.text;
}

// The state outlives each call. Colour, alignment and bold stay set until a double backtick
// restores the defaults. "`FTab" takes the three bytes after F unchecked, while "`F1" has too few
// bytes and leaves fg alone.
TEST(MicronInline, CodesChangeTheState) {
    Parse_State state = fresh_state();
    make_output(state, "`FTab", false, PAGE_MAX_LINE_BYTES);
    EXPECT_EQ(state.fg, "Tab");
    make_output(state, "`cx", false, PAGE_MAX_LINE_BYTES);
    EXPECT_EQ(state.align, Line_Align::Center);
    make_output(state, "`rx`!", false, PAGE_MAX_LINE_BYTES);
    EXPECT_EQ(state.align, Line_Align::Right);
    EXPECT_TRUE(state.bold);
    make_output(state, "x``", false, PAGE_MAX_LINE_BYTES);
    EXPECT_EQ(state.align, Line_Align::Left);
    EXPECT_FALSE(state.bold);
    EXPECT_EQ(state.fg, "ddd");
    make_output(state, "`F1", false, PAGE_MAX_LINE_BYTES);
    EXPECT_EQ(state.fg, "ddd");
}

// The 512-byte cap counts shown text only. 300 a's and 300 b's keep 512 bytes between the two
// spans, and 600 c's are cut to 512. Twenty links survive even though their markup is far longer
// than 512 bytes.
TEST(MicronInline, ByteLimitCountsOnlyPlainText) {
    Parse_State state = fresh_state();
    std::string line = std::string(300, 'a') + "`!" + std::string(300, 'b');
    std::vector<Span> spans = make_output(state, line, false, 512);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].text.size() + spans[1].text.size(), 512u);
    EXPECT_EQ(make_output(state, std::string(600, 'c'), false, 512)[0].text.size(), 512u);

    std::string links;
    for (int i = 0; i < 20; i++)
        links += "`[Link " + std::to_string(100 + i) + "`:/page/abcdefghijk.mu]x";
    std::vector<Span> many = make_output(state, links, false, 512);
    EXPECT_EQ(spans_link_count(many), 20);
}

// Results are 0xBBGGRR in the low 24 bits. Three-digit colours repeat each digit, so f80 gives ff,
// 88, 00. "gNN" is a grey scaled by 255/100: g50 gives 127 (0x7f) and g99 gives 252. Grey digits
// that are not numbers also give 0x7f, and anything else gives the fallback's low 24 bits.
TEST(MicronColor, ConvertsColourTexts) {
    struct Case {
        const char* color;
        uint32_t want;
    };
    const uint32_t fallback = 0xFF123456;
    for (const Case& c : std::initializer_list<Case>{
             {"f80", 0x0088FF},
             {"F80", 0x0088FF},
             {"0a0b0c", 0x0C0B0A},
             {"g50", 0x7F7F7F},
             {"g99", 0xFCFCFC},
             {"g00", 0x000000},
             {"gxx", 0x7F7F7F},
             {"g-3", 0x7F7F7F},
             {"default", 0x123456},
             {"", 0x123456},
             {"12", 0x123456},
             {"zzz", 0x123456},
             {"Tab", 0x123456},
         })
        EXPECT_EQ(color_to_rgb(c.color, fallback), c.want) << c.color;
    // is_micron_color accepts "gzz" but rejects "default" and four-character texts.
    EXPECT_TRUE(is_micron_color("gzz"));
    EXPECT_FALSE(is_micron_color("default"));
    EXPECT_FALSE(is_micron_color("abcd"));
}
