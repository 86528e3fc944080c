// Rectangles, text width and cutting, and the shared sizing rules.
#include "ui/layout_rules.h"
#include "ui/rect.h"
#include "ui/text_width.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string CJK = "\xE4\xB8\xAD";            // U+4E2D, two columns
const std::string ZWSP = "\xE2\x80\x8B";           // U+200B, no column
const std::string E_ACUTE = "\xC3\xA9";            // U+00E9
const std::string CONTINUATION = "\xF4\x8F\xBF\xBE"; // U+10FFFE written in a text
const std::string ACUTE = "\xCC\x81";              // U+0301, a combining mark
const std::string RLO = "\xE2\x80\xAE";           // U+202E, a bidi override

TEST(Rect, InsetAndSplit) {
    EXPECT_EQ(rect_inset({0, 0, 3, 3}, 2), (Rect{2, 2, 0, 0}));
    EXPECT_EQ(rect_inset({1, 2, 10, 6}, 1), (Rect{2, 3, 8, 4}));

    Rect_Split top = rect_split_top({1, 2, 7, 5}, 8);
    EXPECT_EQ(top.part, (Rect{1, 2, 7, 5}));
    EXPECT_EQ(top.rest, (Rect{1, 7, 7, 0}));
    top = rect_split_top({1, 2, 7, 5}, -1);
    EXPECT_EQ(top.part, (Rect{1, 2, 7, 0}));
    EXPECT_EQ(top.rest, (Rect{1, 2, 7, 5}));
    top = rect_split_top({0, 0, 4, 5}, 2);
    EXPECT_EQ(top.part, (Rect{0, 0, 4, 2}));
    EXPECT_EQ(top.rest, (Rect{0, 2, 4, 3}));

    Rect_Split left = rect_split_left({3, 1, 10, 2}, 4);
    EXPECT_EQ(left.part, (Rect{3, 1, 4, 2}));
    EXPECT_EQ(left.rest, (Rect{7, 1, 6, 2}));
    left = rect_split_left({3, 1, 10, 2}, 20);
    EXPECT_EQ(left.rest, (Rect{13, 1, 0, 2}));
}

TEST(Text_Width, CountsRunesAsTheyAreDrawn) {
    struct Case {
        std::string text;
        int64_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"a" + CJK, 3},
        {"ab" + ZWSP + "c", 3},
        {"\xFF", 1},
        {"h" + E_ACUTE + "llo", 5},
        // Control characters are drawn as one blank each.
        {"a\tb", 3},
        {"\x1B[1m", 4},
        {"\xC2\x85", 1},
        // A continuation rune inside a text is drawn as U+FFFD.
        {CONTINUATION, 1},
        // Marks join the character before them; bidi controls are not drawn.
        {"Jose" + ACUTE + " Mu\xCC\x88ller", 11},
        {ACUTE, 0},
        {CJK + ACUTE + ACUTE + ACUTE, 2},
        {"a" + RLO + "b\xE2\x81\xA6" "c\xE2\x80\x8F", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

TEST(Text_Width, TruncateCutsBeforeTheRuneThatPassesTheWidth) {
    std::string text = "ab" + CJK;
    EXPECT_EQ(text_truncate_to_width(text, 3), "ab");
    EXPECT_EQ(text_truncate_to_width(text, 4), text);
    EXPECT_EQ(text_truncate_to_width(text, 100), text);
    EXPECT_EQ(text_truncate_to_width(text, 0), "");
    EXPECT_EQ(text_truncate_to_width(text, -3), "");
    // Zero-width runes stay with the prefix up to the cut.
    EXPECT_EQ(text_truncate_to_width("ab" + ZWSP + "cd", 2), "ab" + ZWSP);
    EXPECT_EQ(text_truncate_to_width(ZWSP + CJK, 1), ZWSP);
    // A mark stays with its character, never starts the rest.
    EXPECT_EQ(text_truncate_to_width("ae" + ACUTE + ACUTE + "b", 2), "ae" + ACUTE + ACUTE);
    EXPECT_EQ(prefix_bytes_for_width("e" + ACUTE + "x", 1), 3u);
    // Controls take their blank's column, as draw_text shows them.
    EXPECT_EQ(text_truncate_to_width("a\tb", 2), "a\t");
    EXPECT_EQ(prefix_bytes_for_width("ab" + CJK + "c", 4), 5u);
    EXPECT_EQ(prefix_bytes_for_width("ab", 0), 0u);
    // A view into the text, not a copy.
    std::string_view cut = text_truncate_to_width(text, 1);
    EXPECT_EQ(cut.data(), text.data());
}

TEST(Text_Width, WrapBreaksAtBlanksElseInsideWords) {
    using Lines = std::vector<std::string>;
    const struct {
        std::string text;
        int64_t columns;
        Lines lines;
    } cases[] = {
        {"Sync failed: no reply", 24, {"Sync failed: no reply"}},
        {"Sync failed: no reply from node", 12, {"Sync failed:", "no reply", "from node"}},
        // The blank at the break starts no line; more of them neither.
        {"abc   def", 3, {"abc", "def"}},
        {"Prop node: 00112233445566778899", 12, {"Prop node:", "001122334455", "66778899"}},
        {"abcdef", 4, {"abcd", "ef"}},
        {"ab" + CJK + CJK, 3, {"ab", CJK, CJK}},
        // A rune wider than the lines still moves on.
        {CJK + "a", 1, {CJK, "a"}},
        {"e" + ACUTE + "e" + ACUTE + "x", 2, {"e" + ACUTE + "e" + ACUTE, "x"}},
        {"", 5, {""}},
        {"abc", 0, {"abc"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> lines = text_wrap_to_width(c.text, c.columns);
        EXPECT_EQ(Lines(lines.begin(), lines.end()), c.lines) << c.text;
    }
}

TEST(Layout_Rules, Table) {
    EXPECT_EQ(card_count_for_height(4), 1);
    EXPECT_EQ(card_count_for_height(9), 2);
    EXPECT_EQ(card_count_for_height(-3), 1);
    EXPECT_EQ(card_count_for_height(14), 3);
    EXPECT_EQ(list_row_cap(0), 24);
    EXPECT_EQ(list_row_cap(10), 60);
    EXPECT_EQ(list_row_cap(100), 256);
    EXPECT_EQ(list_row_cap(INT64_MAX), 256);
    EXPECT_EQ(label_column_width(40), 8);
    EXPECT_EQ(label_column_width(90), 40);
    EXPECT_EQ(label_column_width(INT64_MIN), 8);
    EXPECT_EQ(status_right_room(0, 5), 0);
    EXPECT_EQ(status_right_room(20, 18), 0);
    EXPECT_EQ(status_right_room(20, 10), 7);
    EXPECT_EQ(status_right_room(20, -4), 17);
}

} // namespace
