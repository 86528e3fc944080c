/*
 * Checks that parse_link and parse_field read one Micron token at a given offset into a single
 * Span with the right byte count, text, target and field data. It also checks that the width and
 * display helpers behind fields return the expected numbers and strings. Every call uses the
 * plain() style, so span colours can be compared against it.
 */
#include <gtest/gtest.h>

#include "micron/markup.h"

namespace {

// Foreground "ddd" is what the link test expects each parsed span to carry.
Style plain() {
    return Style{"ddd", "default", false, false, false};
}

} // namespace

TEST(MicronLink, ReadsLabelTargetAndFieldList) {
    struct Case {
        std::string markup;
        bool ok;
        std::size_t consumed;
        std::string text;
        std::string url;
        std::string spec;
    };
    // Consumed counts run through the closing ']', so "[:/page/a.mu] tail" stops at 13. Without a
    // backtick the inside is both label and target, and in the third part only items holding '='
    // reach the URL. The ESC byte is dropped from the label yet still counted, 12 bytes in all,
    // and its '[' opens no nested link. An empty target, a missing ']' or empty brackets fail with
    // 0 consumed.
    for (const Case& c : std::vector<Case>{
             {"[Home`:/page/index.mu]", true, 22, "Home", "nomadnetwork://:/page/index.mu", ""},
             {"[:/page/a.mu] tail", true, 13, ":/page/a.mu", "nomadnetwork://:/page/a.mu", ""},
             {"[Go`:/page/a.mu`user|page=2]", true, 28, "Go", "nomadnetwork://:/page/a.mu`page=2",
              "user|page=2"},
             {"[Go`:/page/a.mu`user|pass]", true, 26, "Go", "nomadnetwork://:/page/a.mu",
              "user|pass"},
             {"[Go`:/p`  ]", true, 11, "Go", "nomadnetwork://:/p", ""},
             {"[Go`:/p`a`b=1]", true, 14, "Go", "nomadnetwork://:/p`a`b=1", "a`b=1"},
             {"[Web`https://x.org]", true, 19, "Web", "https://x.org", ""},
             {"[ `x]", true, 5, " ", "nomadnetwork://x", ""},
             {"[\x1b[31mRed`x]", true, 12, "[31mRed", "nomadnetwork://x", ""},
             {"[Home`]", false, 0, "", "", ""},
             {"[Home`:/page/index.mu", false, 0, "", "", ""},
             {"[]", false, 0, "", "", ""},
         }) {
        Markup_Result r = parse_link(c.markup, 0, plain());
        EXPECT_EQ(r.ok, c.ok) << c.markup;
        EXPECT_EQ(r.consumed, c.consumed) << c.markup;
        if (!r.ok) continue;
        EXPECT_EQ(r.span.kind, Span_Kind::Link);
        EXPECT_EQ(r.span.text, c.text) << c.markup;
        EXPECT_EQ(r.span.url, c.url) << c.markup;
        EXPECT_EQ(r.span.link_field_spec, c.spec) << c.markup;
        EXPECT_EQ(r.span.style.fg, "ddd");
    }
}

TEST(MicronField, ReadsSpecAndData) {
    using K = Field_Kind;
    struct Case {
        std::string markup;
        K kind;
        std::string name;
        std::string value;
        std::string label;
        int64_t width;
        bool masked;
        bool checked;
        std::string shown;
    };
    // Flags before the first '|' pick the kind ('?' checkbox, '^' radio, '!' masked) and the
    // width, 24 by default; then come name and value, and only a lone "*" checks the box, not
    // "**". Labels fall back to the name when empty. Shown text is clipped to the width, so
    // "abcdefgh" at 5 gives "abcde", and a masked value gives one '*' per kept character, or a
    // single '*' when empty.
    for (const Case& c : std::vector<Case>{
             {"<user`Alice>", K::Text, "user", "Alice", "user", 24, false, false, "[user=Alice]"},
             {"<!8|pin`>", K::Text, "pin", "", "pin", 8, true, false, "[pin=*]"},
             {"<!8|pin`123456789>", K::Text, "pin", "123456789", "pin", 8, true, false,
              "[pin=********]"},
             {"<?|agree|yes|*`I agree>", K::Checkbox, "agree", "yes", "I agree", 24, false, true,
              "[x] I agree"},
             {"<^|size|l`>", K::Radio, "size", "l", "size", 24, false, false, "[ ] size"},
             {"<?|box|`On>", K::Checkbox, "box", "On", "On", 24, false, false, "[ ] On"},
             {"<5|name|abcdefgh`>", K::Text, "name", "abcdefgh", "name", 5, false, false,
              "[name=abcde]"},
             {"<3|w`\xe4\xbd\xa0\xe5\xa5\xbd>", K::Text, "w", "\xe4\xbd\xa0\xe5\xa5\xbd", "w", 3,
              false, false, "[w=\xe4\xbd\xa0]"},
             {"<|q|dflt`>", K::Text, "q", "dflt", "q", 24, false, false, "[q=dflt]"},
             {"<`>", K::Text, "", "", "", 24, false, false, "[field=]"},
             {"<?|c|v|**`x>", K::Checkbox, "c", "v", "x", 24, false, false, "[ ] x"},
             {"<t`a\x1b"
              "b>",
              K::Text, "t",
              "a\x1b"
              "b",
              "t", 24, false, false, "[t=ab]"},
         }) {
        Markup_Result r = parse_field(c.markup, 0, plain());
        ASSERT_TRUE(r.ok) << c.markup;
        EXPECT_EQ(r.consumed, c.markup.size()) << c.markup;
        const Span_Field& f = r.span.field;
        EXPECT_EQ(r.span.kind, Span_Kind::Field);
        EXPECT_EQ(f.kind, c.kind) << c.markup;
        EXPECT_EQ(f.name, c.name) << c.markup;
        EXPECT_EQ(f.value, c.value) << c.markup;
        EXPECT_EQ(f.label, c.label) << c.markup;
        EXPECT_EQ(f.width, c.width) << c.markup;
        EXPECT_EQ(f.masked, c.masked) << c.markup;
        EXPECT_EQ(f.checked, c.checked) << c.markup;
        // Shown text drops the ESC that the value keeps, and width 3 leaves only one of the two
        // three-byte characters.
        EXPECT_EQ(r.span.text, c.shown) << c.markup;
        EXPECT_TRUE(r.span.url.empty());
    }

    // Fails on no backtick, no closing '>', a lone '<', and text not starting with '<' at the
    // offset.
    for (const char* bad : {"<name>", "<name`data", "<", "x<a`b>"})
        EXPECT_FALSE(parse_field(bad, 0, plain()).ok) << bad;
}

TEST(MicronField, WidthTexts) {
    struct Case {
        const char* flags;
        int64_t want;
    };
    // Empty, zero, negative or not wholly numeric text gives 24, and anything above 256 is capped
    // there; base prefixes and '_' separators are read, so "0x20" is 32 and "1_0" is 10.
    for (const Case& c : std::initializer_list<Case>{
             {"", 24},
             {"0", 24},
             {"-5", 24},
             {"300", 256},
             {"256", 256},
             {"1", 1},
             {"0x20", 32},
             {"+0b101", 5},
             {"0z10", 12},
             {"1_0", 10},
             {"x", 24},
             {"0x", 24},
             {"-", 24},
             {"12a", 24},
             // Too large for 64 bits: above 256 when positive, 24 when negative.
             {"99999999999999999999999", 256},
             {"0xffffffffffffffffffff", 256},
             {"-99999999999999999999999", 24},
             {"18446744073709551617", 256},
         })
        EXPECT_EQ(field_width_from_text(c.flags), c.want) << c.flags;

    // A width may follow the '?' flag, yet "^?5" leaves the radio at the default 24.
    EXPECT_EQ(parse_field("<?12|c`x>", 0, plain()).span.field.width, 12);
    Markup_Result radio = parse_field("<^?5|r`x>", 0, plain());
    EXPECT_EQ(radio.span.field.kind, Field_Kind::Radio);
    EXPECT_EQ(radio.span.field.width, 24);
}

// An empty name shows as "field", and Field_Kind::None is drawn like text, masking "abc" at width
// 2 to "**".
TEST(MicronField, DisplayText) {
    EXPECT_EQ(field_display_text(Field_Kind::Text, "", "v", 0, false, false), "[field=v]");
    EXPECT_EQ(field_display_text(Field_Kind::Text, "n", "", 5, true, false), "[n=*]");
    EXPECT_EQ(field_display_text(Field_Kind::None, "n", "abc", 2, true, false), "[n=**]");
    EXPECT_EQ(field_display_text(Field_Kind::Radio, "", "val", 1, false, true), "[x] val");
}
