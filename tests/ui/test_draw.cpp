// Writing text into cells, boxes, the tab bar, the status bar and text lines.
#include "draw_fixture.h"

#include "ui/draw.h"

#include <string>

namespace {

const std::string CJK = "\xE4\xB8\xAD"; // U+4E2D
const Rgb FG{1, 2, 3};
const Rgb BG{4, 5, 6};

using Draw_Text = Draw_Test;

TEST_F(Draw_Text, WideCharactersTakeTwoCellsAndNeverStartInTheLastColumn) {
    draw_text(buffer, 9, 0, CJK, FG, BG, ATTR_BOLD);
    EXPECT_EQ(row(0), "          ");
    draw_text(buffer, 8, 0, CJK, FG, BG, ATTR_BOLD);
    EXPECT_EQ(at(8, 0), (Cell{0x4E2D, FG, BG, ATTR_BOLD}));
    EXPECT_EQ(at(9, 0), (Cell{WIDE_CONTINUATION, FG, BG, ATTR_BOLD}));
    draw_text(buffer, 0, 1, "a" + CJK + "b", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(1), "a" + CJK + "|b      ");
}

TEST_F(Draw_Text, LineFeedEndsControlsAreBlanksZeroWidthIsSkipped) {
    draw_text(buffer, 0, 0, "a\nb", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(0), "a         ");
    draw_text(buffer, 0, 1, "a\tb\x1B" "c", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(1), "a b c     ");
    draw_text(buffer, 0, 2, "a\xE2\x80\x8B" "b", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(2), "ab        ");
    draw_text(buffer, 0, 3, "x\xFFy", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(3), "x\xEF\xBF\xBDy       ");
}

// Terminals draw a combining mark on the character before it: a cell of its
// own would put everything after it one column off.
TEST_F(Draw_Text, MarksJoinTheCharacterBeforeThem) {
    const std::string acute = "\xCC\x81", grave = "\xCC\x80", ring = "\xCC\x8A";
    draw_text(buffer, 0, 0, "Jose" + acute + "!", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(0), "Jose" + acute + "!     ");
    EXPECT_EQ(at(3, 0).marks[0], 0x301u);
    EXPECT_EQ(at(4, 0).rune, static_cast<uint32_t>('!'));
    // Nothing before it in the row: dropped, the cell on its left untouched.
    draw_text(buffer, 0, 1, "x", FG, BG, ATTR_NONE);
    draw_text(buffer, 1, 1, acute + "a", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(1), "xa        ");
    // On a wide character, the mark goes with its first cell; a third mark on
    // one character is not kept.
    draw_text(buffer, 0, 2, CJK + acute + "b" + acute + grave + ring, FG, BG, ATTR_NONE);
    EXPECT_EQ(row(2), CJK + acute + "|b" + acute + grave + "       ");
    // The last character at the span's end keeps its mark; nothing follows.
    draw_text_span(buffer, 0, 3, 2, "ab" + acute + "c" + acute, FG, BG, ATTR_NONE);
    EXPECT_EQ(row(3), "ab" + acute + "        ");
    // Rewriting a cell drops the marks it held.
    draw_text(buffer, 1, 3, "z", FG, BG, ATTR_NONE);
    EXPECT_EQ(at(1, 3).marks[0], 0u);
}

TEST_F(Draw_Text, BidiControlsAndInvisibleFormatsTakeNoCell) {
    // U+202E, U+2066, U+2069, U+200F, U+2061, U+FE0F.
    draw_text(buffer, 0, 0,
              "a\xE2\x80\xAE" "b\xE2\x81\xA6" "c\xE2\x81\xA9\xE2\x80\x8F" "d\xE2\x81\xA1"
              "e\xEF\xB8\x8F" "f",
              FG, BG, ATTR_NONE);
    EXPECT_EQ(row(0), "abcdef    ");
    // U+2028 and U+2029, which some terminals take as line breaks, and U+061C.
    draw_text(buffer, 0, 1, "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xD8\x9C" "d", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(1), "abcd      ");
}

TEST_F(Draw_Text, ContinuationRuneInTextIsStoredAsReplacement) {
    draw_text(buffer, 0, 0, "a\xF4\x8F\xBF\xBE" "b", FG, BG, ATTR_NONE);
    EXPECT_EQ(at(1, 0).rune, 0xFFFDu);
    EXPECT_EQ(at(2, 0).rune, static_cast<uint32_t>('b'));
}

TEST_F(Draw_Text, LeftEdgeNeverLeavesHalfAGlyph) {
    draw_text(buffer, 0, 0, "xxxx", FG, BG, ATTR_NONE);
    draw_text(buffer, -1, 0, CJK + "b", FG, BG, ATTR_NONE);
    // The visible right half becomes a blank in the text's colours.
    EXPECT_EQ(at(0, 0), (Cell{' ', FG, BG, ATTR_NONE}));
    EXPECT_EQ(row(0), " bxx      ");
    draw_text(buffer, -2, 1, CJK + "b", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(1), "b         ");
    draw_text(buffer, 0, 2, "k", FG, BG, ATTR_NONE);
    draw_text(buffer, 2, -1, "zz", FG, BG, ATTR_NONE);
    draw_text(buffer, INT64_MIN, 2, CJK, FG, BG, ATTR_NONE);
    draw_text(buffer, INT64_MAX, 2, CJK, FG, BG, ATTR_NONE);
    EXPECT_EQ(row(2), "k         ");
}

TEST_F(Draw_Text, SpanStopsAtItsEnd) {
    draw_text_span(buffer, 1, 0, 4, "abcdef", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(0), " abc      ");
    // A wide character that would cross the end is left out.
    draw_text_span(buffer, 0, 1, 3, "ab" + CJK, FG, BG, ATTR_NONE);
    EXPECT_EQ(row(1), "ab        ");
    draw_text_span(buffer, 5, 2, 5, "abc", FG, BG, ATTR_NONE);
    draw_text_span(buffer, 5, 2, 2, "abc", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(2), "          ");
    draw_text_span(buffer, 8, 3, 100, "abc", FG, BG, ATTR_NONE);
    EXPECT_EQ(row(3), "        ab");
}

TEST_F(Draw_Test, FillAndLinesClipToTheBuffer) {
    fill_rect(buffer, -2, -1, 4, 3, '#', FG, BG);
    EXPECT_EQ(row(0), "##        ");
    EXPECT_EQ(row(1), "##        ");
    EXPECT_EQ(row(2), "          ");
    EXPECT_EQ(at(0, 0), (Cell{'#', FG, BG, ATTR_NONE}));
    draw_hline(buffer, 7, 3, 50, '-', FG, BG);
    draw_vline(buffer, 9, 0, 2, '|', FG, BG);
    EXPECT_EQ(row(3), "       ---");
    EXPECT_EQ(row(0), "##       |");
    fill_rect(buffer, 0, 0, INT64_MAX, INT64_MAX, '.', FG, BG);
    EXPECT_EQ(row(3), "..........");
}

TEST_F(Draw_Test, BoxWithTitleInUnicodeAndAscii) {
    draw_box(buffer, {0, 0, 10, 3}, "Conversations", false);
    const std::string h = "\xE2\x94\x80", v = "\xE2\x94\x82";
    EXPECT_EQ(row(0), "\xE2\x94\x8C" + h + "Conver" + h + "\xE2\x94\x90");
    EXPECT_EQ(row(1), v + "        " + v);
    std::string bottom = "\xE2\x94\x94";
    for (int i = 0; i < 8; i++) bottom += h;
    EXPECT_EQ(row(2), bottom + "\xE2\x94\x98");
    EXPECT_EQ(at(0, 0).fg, theme().border);
    EXPECT_EQ(at(2, 0), (Cell{'C', theme().muted, theme().bg, ATTR_NONE}));

    current_caps().ascii = true;
    buffer_clear(buffer, BG, FG);
    draw_box(buffer, {1, 0, 4, 4}, "Title", true);
    EXPECT_EQ(row(0), " +--+     ");
    EXPECT_EQ(row(1), " |  |     ");
    EXPECT_EQ(row(3), " +--+     ");
    EXPECT_EQ(at(1, 0).fg, theme().accent);
    // The inside is not filled.
    EXPECT_EQ(at(2, 1), (Cell{' ', FG, BG, ATTR_NONE}));

    draw_box(buffer, {0, 0, 6, 2}, "Hello", true);
    EXPECT_EQ(row(0), "+-He-+    ");
    EXPECT_EQ(at(2, 0), (Cell{'H', theme().title, theme().bg, ATTR_BOLD}));

    Cell_Buffer before = buffer;
    draw_box(buffer, {0, 0, 1, 5}, "x", true);
    draw_box(buffer, {0, 0, 5, 1}, "x", true);
    EXPECT_EQ(buffer.cells, before.cells);
}

TEST_F(Draw_Test, TabsTwoColumnsApartRunningPastTheRect) {
    buffer = buffer_create(20, 1);
    std::string_view labels[] = {"Alpha1", "Bravo2", "Charl3"};
    draw_tabs(buffer, {0, 0, 10, 1}, labels, 1);
    EXPECT_EQ(row(0), " Alpha1  Bravo2     ");
    EXPECT_EQ(at(1, 0), (Cell{'A', theme().tab_idle, theme().status_bg, ATTR_NONE}));
    EXPECT_EQ(at(9, 0), (Cell{'B', theme().tab_active, theme().status_bg, ATTR_BOLD}));
    EXPECT_EQ(at(0, 0), (Cell{' ', theme().fg, theme().status_bg, ATTR_NONE}));
    // The filler covers the rect only.
    EXPECT_EQ(at(15, 0).bg, theme().bg);
}

TEST_F(Draw_Test, StatusBarRightTextNeedsRoom) {
    buffer = buffer_create(20, 2);
    draw_status_bar(buffer, {0, 0, 20, 1}, "left", "right");
    EXPECT_EQ(row(0), " left         right ");
    EXPECT_EQ(at(1, 0), (Cell{'l', theme().status_fg, theme().status_bg, ATTR_NONE}));
    EXPECT_EQ(at(14, 0), (Cell{'r', theme().muted, theme().status_bg, ATTR_NONE}));

    draw_status_bar(buffer, {0, 1, 20, 1}, std::string(25, 'L'), "right");
    EXPECT_EQ(row(1), " " + std::string(18, 'L') + " ");

    // The right text is cut to the room left: 20 - 10 - 3 = 7 columns.
    draw_status_bar(buffer, {0, 0, 20, 1}, std::string(10, 'L'), "0123456789");
    EXPECT_EQ(row(0), " LLLLLLLLLL 0123456 ");
}

TEST_F(Draw_Test, LinesScrollAndCutByBytes) {
    std::string lines[] = {"zero", "one", "a much longer line", "three"};
    draw_lines(buffer, {1, 0, 6, 3}, lines, 1);
    EXPECT_EQ(row(0), " one      ");
    EXPECT_EQ(row(1), " a much   ");
    EXPECT_EQ(row(2), " three    ");
    EXPECT_EQ(at(1, 0), (Cell{'o', theme().fg, theme().bg, ATTR_NONE}));

    draw_lines(buffer, {0, 0, 10, 4}, std::span(lines).first(3), 5);
    for (int64_t y = 0; y < 4; y++) EXPECT_EQ(row(y), "          ");
    draw_lines(buffer, {0, 0, 10, 2}, lines, -1);
    EXPECT_EQ(row(0), "          ");
    EXPECT_EQ(row(1), "zero      ");
}

} // namespace
