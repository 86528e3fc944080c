// The list and the text input: key and click operations as tables of state
// changes, and how they are drawn.
#include "draw_fixture.h"

#include "ui/draw.h"
#include "ui/text_width.h"
#include "ui/widgets.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Selection and scroll are written directly rather than through the list operations, so cases can
// start past the end of the list or below zero, as a list left behind by shrinking would be.
List_View make_list(int count, int64_t selected = 0, int64_t scroll = 0) {
    List_View list;
    list_init(list);
    for (int i = 0; i < count; i++) list_push(list, "item" + std::to_string(i));
    list.selected = selected;
    list.scroll = scroll;
    return list;
}

enum class List_Op { Move, Select_Row, Ensure_Visible };

// One row of the table gives the starting list (item count, selected, scroll), a single operation
// with its argument and visible row count, and the selection and scroll expected afterwards.
struct List_Case {
    const char* name;
    int count;
    int64_t selected, scroll;
    List_Op op;
    int64_t arg, visible;
    int64_t want_selected, want_scroll;
};

// Worked cases. "down scrolls": row 4 lies past rows 0..3, so scroll becomes 4 - 4 + 1 = 1. "huge
// delta": INT64_MAX stops at the last item, 9, and scroll becomes 9 - 4 + 1 = 6. "ensure keeps the
// view full": scroll 8 is pulled back to 10 - 4 = 6, so four rows stay filled. With zero or
// negative visible rows the view holds one row, so scroll equals the selection. "click row 1 after
// scroll 2" selects item 3. Clicks outside the items change nothing.
TEST(List_View, OperationsTable) {
    const List_Case cases[] = {
        {"down on the last row stays", 5, 4, 1, List_Op::Move, 1, 4, 4, 1},
        {"up by 5 from row 2", 5, 2, 0, List_Op::Move, -5, 4, 0, 0},
        {"down scrolls", 10, 3, 0, List_Op::Move, 1, 4, 4, 1},
        {"page down", 10, 0, 0, List_Op::Move, 4, 4, 4, 1},
        {"huge delta", 10, 5, 2, List_Op::Move, INT64_MAX, 4, 9, 6},
        {"move on empty", 0, 3, 2, List_Op::Move, 1, 4, 0, 0},
        {"ensure 9 of 10 in 4", 10, 9, 0, List_Op::Ensure_Visible, 0, 4, 9, 6},
        {"ensure 2 after scrolling", 10, 2, 6, List_Op::Ensure_Visible, 0, 4, 2, 2},
        {"ensure keeps the view full", 10, 8, 8, List_Op::Ensure_Visible, 0, 4, 8, 6},
        {"ensure on empty", 0, 5, 5, List_Op::Ensure_Visible, 0, 4, 0, 0},
        {"no visible rows counts as one", 10, 5, 0, List_Op::Ensure_Visible, 0, 0, 5, 5},
        {"negative visible rows", 10, 7, 0, List_Op::Ensure_Visible, 0, -3, 7, 7},
        {"click row 1 after scroll 2", 10, 0, 2, List_Op::Select_Row, 1, 4, 3, 2},
        {"click past the items", 2, 0, 0, List_Op::Select_Row, 3, 4, 0, 0},
        {"click above the list", 5, 1, 0, List_Op::Select_Row, -1, 4, 1, 0},
        {"click on empty", 0, 0, 0, List_Op::Select_Row, 0, 4, 0, 0},
        // The list shrank under its selection and scroll.
        {"shrunk then move up", 3, 50, 40, List_Op::Move, -1, 4, 1, 0},
        {"shrunk then ensure", 3, 50, 40, List_Op::Ensure_Visible, 0, 2, 2, 1},
        {"shrunk then click", 3, 50, 40, List_Op::Select_Row, 0, 2, 2, 1},
        {"negative selection", 3, -7, -2, List_Op::Ensure_Visible, 0, 2, 0, 0},
    };
    // A fresh list is built for each case, so no case sees state left by another.
    for (const List_Case& c : cases) {
        List_View list = make_list(c.count, c.selected, c.scroll);
        switch (c.op) {
        case List_Op::Move: list_move(list, c.arg, c.visible); break;
        case List_Op::Select_Row: list_select_row(list, c.arg, c.visible); break;
        case List_Op::Ensure_Visible: list_ensure_visible(list, c.visible); break;
        }
        EXPECT_EQ(list.selected, c.want_selected) << c.name;
        EXPECT_EQ(list.scroll, c.want_scroll) << c.name;
    }
}

// list_clear drops the items but keeps selected and scroll; this is why the operations above must
// cope with values past the end. list_destroy also zeroes the selection. Items keep embedded NUL
// bytes.
TEST(List_View, ClearKeepsTheNumbersDestroyZeroes) {
    List_View list = make_list(4, 3, 1);
    list_clear(list);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.selected, 3);
    EXPECT_EQ(list.scroll, 1);
    list_push(list, std::string("a\0b", 3));
    EXPECT_EQ(list.items[0], std::string("a\0b", 3));
    list_destroy(list);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.selected, 0);
}

using Draw_List = Draw_Test;

// The list is drawn into a rect 6 columns wide on a buffer 10 columns wide. The selected row is
// prefixed "> " and drawn in bold highlight colours, and other rows are prefixed with two blanks.
// Text is cut at the rect's edge, so the highlight covers columns 0 to 5 and stops before column
// 6.
TEST_F(Draw_List, SelectedRowIsHighlightedOverItsTextOnly) {
    List_View list = make_list(0);
    list_push(list, "Conversations");
    list_push(list, "Net");
    draw_list(buffer, {0, 0, 6, 3}, list);
    EXPECT_EQ(row(0), "> Conv    ");
    EXPECT_EQ(row(1), "  Net     ");
    EXPECT_EQ(row(2), "          ");
    for (int64_t x = 0; x < 6; x++)
        EXPECT_EQ(at(x, 0).bg, theme().highlight_bg) << x;
    EXPECT_EQ(at(0, 0), (Cell{'>', theme().highlight_fg, theme().highlight_bg, ATTR_BOLD}));
    EXPECT_EQ(at(2, 1), (Cell{'N', theme().fg, theme().bg, ATTR_NONE}));
    // Past the text the row is filled in the plain colours.
    EXPECT_EQ(at(5, 1), (Cell{' ', theme().fg, theme().bg, ATTR_NONE}));
    EXPECT_EQ(at(6, 0).bg, theme().bg);
}

// With 3 items, selection 50 and scroll 40, the drawing still shows the last item as the selected
// first row, and it leaves the list's stored numbers as they were.
TEST_F(Draw_List, StaleSelectionAndScrollStillShowTheRows) {
    List_View list = make_list(3, 50, 40);
    draw_list(buffer, {0, 0, 10, 2}, list);
    EXPECT_EQ(row(0), "> item2   ");
    EXPECT_EQ(list.selected, 50); // drawing changes nothing
}

// The cursor is a byte offset into the text and is set directly, so cases can place it past the
// end, below zero or inside a multi-byte rune.
Text_Input make_input(std::string text, int64_t cursor, bool masked = false) {
    Text_Input input;
    input_init(input);
    input.text = std::move(text);
    input.cursor = cursor;
    input.masked = masked;
    return input;
}

Input_Event key(Event_Kind kind, int32_t rune = 0) {
    Input_Event event;
    event.kind = kind;
    event.rune = rune;
    return event;
}

// A paste carries its text in the event's text field, not in rune.
Input_Event paste(std::string text) {
    Input_Event event;
    event.kind = Event_Kind::Paste;
    event.text = std::move(text);
    return event;
}

// One row of the key table: the starting text and byte cursor, the event, whether input_handle
// reports it handled, and the expected text and cursor.
struct Input_Case {
    const char* name;
    std::string text;
    int64_t cursor;
    Input_Event event;
    bool handled;
    std::string want_text;
    int64_t want_cursor;
};

// The cursor counts bytes. Left and Backspace from byte 3 of hello step back over the two-byte
// rune to byte 1. Inserting U+00E9 writes two bytes and moves the cursor by 2. Rune -1 is not a
// scalar value and is inserted as U+FFFD, three bytes. A stray 0xFF byte is removed on its own.
// Delete, Enter and Up are reported unhandled and change nothing. A cursor of 40 is first held to
// 2, and -5 to 0. A paste of "x\ny\n" inserts "xy", so the cursor moves from 1 to 3.
TEST(Text_Input, KeyTable) {
    const std::string hello = "h\xC3\xA9llo"; // h, U+00E9, l, l, o
    const Input_Case cases[] = {
        {"insert in the middle", "ac", 1, key(Event_Kind::Rune, 'b'), true, "abc", 2},
        {"insert at the end", "ab", 2, key(Event_Kind::Rune, 'c'), true, "abc", 3},
        {"insert two bytes", "", 0, key(Event_Kind::Rune, 0xE9), true, "\xC3\xA9", 2},
        {"insert wide", "a", 0, key(Event_Kind::Rune, 0x4E2D), true, "\xE4\xB8\xAD" "a", 3},
        {"insert a non-scalar", "", 0, key(Event_Kind::Rune, -1), true, "\xEF\xBF\xBD", 3},
        {"left over a 2-byte rune", hello, 3, key(Event_Kind::Left), true, hello, 1},
        {"backspace a 2-byte rune", hello, 3, key(Event_Kind::Backspace), true, "hllo", 1},
        {"backspace at the start", "ab", 0, key(Event_Kind::Backspace), true, "ab", 0},
        {"backspace a stray byte", "a\xFF", 2, key(Event_Kind::Backspace), true, "a", 1},
        {"right over a 2-byte rune", hello, 1, key(Event_Kind::Right), true, hello, 3},
        {"right at the end", "ab", 2, key(Event_Kind::Right), true, "ab", 2},
        {"left at the start", "ab", 0, key(Event_Kind::Left), true, "ab", 0},
        {"home", "abc", 2, key(Event_Kind::Home), true, "abc", 0},
        {"end", "abc", 0, key(Event_Kind::End), true, "abc", 3},
        {"ctrl-u empties", "abc", 2, key(Event_Kind::Ctrl_U), true, "", 0},
        {"delete not handled", "abc", 1, key(Event_Kind::Delete), false, "abc", 1},
        {"enter not handled", "abc", 1, key(Event_Kind::Enter), false, "abc", 1},
        {"up not handled", "abc", 1, key(Event_Kind::Up), false, "abc", 1},
        // Text replaced under the cursor: the cursor is held to the text first.
        {"stale cursor, insert", "ab", 40, key(Event_Kind::Rune, 'c'), true, "abc", 3},
        {"stale cursor, backspace", "ab", 40, key(Event_Kind::Backspace), true, "a", 1},
        {"stale cursor, left", "ab", 40, key(Event_Kind::Left), true, "ab", 1},
        {"negative cursor, right", "ab", -5, key(Event_Kind::Right), true, "ab", 1},
        {"negative cursor, insert", "ab", -5, key(Event_Kind::Rune, 'x'), true, "xab", 1},
        // A one-line field takes a paste without its line breaks.
        {"paste in the middle", "ac", 1, paste("x\ny\n"), true, "axyc", 3},
        {"paste at a stale cursor", "ab", 40, paste("\xC3\xA9"), true, "ab\xC3\xA9", 4},
        {"paste of line breaks only", "ab", 1, paste("\n\n"), true, "ab", 1},
    };
    // Each case checks three things on a fresh input: the handled flag, the text and the cursor.
    for (const Input_Case& c : cases) {
        Text_Input input = make_input(c.text, c.cursor);
        EXPECT_EQ(input_handle(input, c.event), c.handled) << c.name;
        EXPECT_EQ(input_text(input), c.want_text) << c.name;
        EXPECT_EQ(input.cursor, c.want_cursor) << c.name;
    }
}

// The alt flag does not stop the rune from being inserted. input_clear empties the text and the
// cursor but keeps masked; input_destroy resets masked as well.
TEST(Text_Input, AltIsIgnoredAndClearResets) {
    Text_Input input;
    input_init(input);
    Input_Event event = key(Event_Kind::Rune, 'x');
    event.alt = true;
    EXPECT_TRUE(input_handle(input, event));
    EXPECT_EQ(input_text(input), "x");
    input.masked = true;
    input_clear(input);
    EXPECT_EQ(input_text(input), "");
    EXPECT_EQ(input.cursor, 0);
    EXPECT_TRUE(input.masked);
    input_destroy(input);
    EXPECT_FALSE(input.masked);
}

// The many-line handler keeps the pasted line break. "b\nc" goes in at byte 1, so the cursor moves
// to 1 + 3 = 4. The Backspace after it removes the "c" before the cursor.
TEST(Text_Input, ManyLineFieldKeepsPastedLineBreaks) {
    Text_Input input = make_input("ad", 1);
    EXPECT_TRUE(input_handle_lines(input, paste("b\nc")));
    EXPECT_EQ(input_text(input), "ab\ncd");
    EXPECT_EQ(input.cursor, 4);
    // Keys are as in a one-line field.
    EXPECT_TRUE(input_handle_lines(input, key(Event_Kind::Backspace)));
    // Enter is left unhandled here too, so the caller decides what it means.
    EXPECT_FALSE(input_handle_lines(input, key(Event_Kind::Enter)));
    EXPECT_EQ(input_text(input), "ab\nd");
}

using Draw_Input = Draw_Test;

// The box as measured over the whole text before the cursor: what a long
// text must still come out as when only its visible part is measured.
void draw_input_measuring_all(Cell_Buffer& buffer, Rect rect, const Text_Input& input) {
    // Reference drawing: the box comes first, then the inside, which is skipped when the rect is
    // too small to have one.
    draw_box(buffer, rect, "", true);
    Rect inner = rect_inset(rect, 1);
    if (inner.w < 1 || inner.h < 1) return;
    const Theme& theme = theme_current();
    fill_rect(buffer, inner.x, inner.y, inner.w, 1, ' ', theme.fg, theme.input_bg);
    // One column is kept for the cursor, with at least one column for text. For an inner width of
    // 4, three columns hold text.
    int64_t avail = std::max<int64_t>(inner.w - 1, 1);
    std::size_t cursor = std::min(static_cast<std::size_t>(input.cursor), input.text.size());
    std::string_view text = input.text;
    std::string stars;
    std::string_view shown;
    int64_t t;
    // Masked text is counted in runes, one star each. k is the rune index of the cursor, and start
    // is the first rune shown, chosen so the cursor stays within avail - 1. For example, k = 5 and
    // avail = 3 give start = 3 and a cursor column of 2.
    if (input.masked) {
        int64_t n = static_cast<int64_t>(utf8_rune_count(text));
        int64_t k = static_cast<int64_t>(utf8_rune_count(text.substr(0, cursor)));
        int64_t start = k < avail ? 0 : k - avail + 1;
        stars.assign(static_cast<std::size_t>(std::min(n - std::min(start, n), avail)), '*');
        shown = stars;
        t = std::max<int64_t>(k - start, 0);
    } else {
        // Plain text is counted in columns. For "abcde" with the cursor at 5 and avail 3: cw = 5,
        // start = 3, prefix_bytes_for_width skips "abc", "de" is shown and the cursor goes to
        // column 2.
        int64_t cw = text_width(text.substr(0, cursor));
        int64_t start = cw < avail ? 0 : cw - avail + 1;
        shown = text_truncate_to_width(text.substr(prefix_bytes_for_width(text, start)), avail);
        t = std::max<int64_t>(cw - start, 0);
    }
    // Line breaks are drawn as blanks, so a many-line text still fits on the field's single row.
    std::string flat(shown);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    draw_text(buffer, inner.x, inner.y, flat, theme.fg, theme.input_bg, ATTR_NONE);
    // The cursor column is held to avail - 1, so the cursor never lands outside the text area.
    buffer_set(buffer, inner.x + std::min(t, avail - 1), inner.y, cursor_glyph(), theme.accent,
               theme.input_bg, ATTR_NONE);
}

// The random texts use a fixed seed, so every failure can be reproduced. Masked and plain rounds
// alternate.
TEST_F(Draw_Input, LongTextShowsAsIfMeasuredWhole) {
    // Narrow, wide, combining, invalid and control runes, the cursor at every
    // byte (inside runes too), plain and masked, boxes from 1 to 14 columns.
    const std::vector<std::string> pieces = {
        "a", "b", " ", "\xC3\xA9", "\xE4\xB8\xAD", "e\xCC\x81", "\xFF", "\x80", "\n",
        "\xF0\x9F\x98\x80", "\xE2\x80\x8B"};
    std::mt19937 random(21);
    Cell_Buffer want = buffer_create(16, 3);
    buffer = buffer_create(16, 3);
    for (int round = 0; round < 120; round++) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; i++) text += pieces[random() % pieces.size()];
        const bool masked = round % 2 == 1;
        std::vector<bool> starts_rune(text.size() + 1, false);
        // The offsets where a rune starts are marked, end included. Each step is at least one
        // byte, so an invalid byte still moves the scan forward.
        for (std::size_t at = 0; at <= text.size(); at += std::max<std::size_t>(
                                                        utf8_decode(text.substr(at)).length, 1))
            starts_rune[at] = true;
        // Box widths 3 to 16 fit the 16-column buffer; at width 3 the inside is a single column.
        for (int64_t w = 3; w <= 16; w++) {
            for (std::size_t cursor = 0; cursor <= text.size(); cursor++) {
                // Stars are counted by characters: a cursor inside one has no
                // count to keep.
                if (masked && !starts_rune[cursor]) continue;
                Text_Input input = make_input(text, static_cast<int64_t>(cursor), masked);
                buffer_clear(want, theme().bg, theme().fg);
                buffer_clear(buffer, theme().bg, theme().fg);
                draw_input_measuring_all(want, {0, 0, w, 3}, input);
                draw_input(buffer, {0, 0, w, 3}, input, "", true);
                // Only row 1, the field's line, is compared. ASSERT ends the test at the first
                // differing cell, so one bad case prints a single report.
                for (int64_t x = 0; x < w; x++)
                    ASSERT_EQ(*buffer_cell(buffer, x, 1), *buffer_cell(want, x, 1))
                        << "text \"" << text << "\" cursor " << cursor << " width " << w
                        << (masked ? " masked" : "") << " column " << x << "\n"
                        << row_of(buffer, 1) << "\n"
                        << row_of(want, 1);
            }
        }
    }
}

// With ascii caps the box is drawn with "+", "-" and "|", and the cursor is "_". Cursor 5 in
// "abcde" leaves "de" and the cursor in the three text columns, the same numbers as the reference
// traced above.
TEST_F(Draw_Input, PlainTextScrollsToKeepTheCursorInView) {
    current_caps().ascii = true;
    Text_Input input = make_input("abcde", 5);
    // Inner width 4: three columns of text, the last kept for the cursor.
    draw_input(buffer, {0, 0, 6, 3}, input, "To", true);
    EXPECT_EQ(row(0), "+-To-+    ");
    EXPECT_EQ(row(1), "|de_ |    ");
    EXPECT_EQ(at(1, 1), (Cell{'d', theme().fg, theme().input_bg, ATTR_NONE}));
    EXPECT_EQ(at(3, 1), (Cell{'_', theme().accent, theme().input_bg, ATTR_NONE}));
    EXPECT_EQ(at(4, 1), (Cell{' ', theme().fg, theme().input_bg, ATTR_NONE}));

    input.cursor = 0;
    draw_input(buffer, {0, 0, 6, 3}, input, "To", false);
    EXPECT_EQ(row(1), "|abc |    ");
    // Unfocused: no cursor.
    EXPECT_EQ(at(1, 1).fg, theme().fg);
}

// Byte 8 is the end: 6 columns, start column 4, so only "ab" shows. Byte 3 follows the first wide
// rune: 2 columns, nothing scrolled, the second wide rune would pass 3 columns and is cut, and the
// cursor goes to column 2.
TEST_F(Draw_Input, WideTextScrollsByColumns) {
    current_caps().ascii = true;
    const std::string cjk = "\xE4\xB8\xAD", wen = "\xE6\x96\x87";
    Text_Input input = make_input(cjk + wen + "ab", 8);
    draw_input(buffer, {0, 0, 6, 3}, input, "", true);
    EXPECT_EQ(row(1), "|ab_ |    ");
    input.cursor = 3;
    draw_input(buffer, {0, 0, 6, 3}, input, "", true);
    EXPECT_EQ(row(1), "|" + cjk + "|_ |    ");
}

// Each letter with its mark is 3 bytes and 1 column. At byte 12 the width is 4, so two letters
// scroll out. At byte 3 the cursor is at column 1 and is drawn over the cell of the second letter.
TEST_F(Draw_Input, MarksScrollWithTheirLettersAndTakeNoColumn) {
    current_caps().ascii = true;
    const std::string e_acute = "e\xCC\x81";
    Text_Input input = make_input(e_acute + e_acute + e_acute + e_acute, 12);
    // Four columns of text in three: the first two letters scroll out, each
    // with its mark, and the cursor follows the last letter.
    draw_input(buffer, {0, 0, 6, 3}, input, "", true);
    EXPECT_EQ(row(1), "|" + e_acute + e_acute + "_ |    ");
    input.cursor = 3;
    draw_input(buffer, {0, 0, 6, 3}, input, "", true);
    EXPECT_EQ(row(1), "|" + e_acute + "_" + e_acute + " |    ");
}

// Without ascii caps the border and the cursor glyph are not plain ASCII. The two-byte rune gets
// one star, so the three runes give three stars and the cursor stands after them.
TEST_F(Draw_Input, MaskedShowsStarsAndUnicodeCursor) {
    Text_Input input = make_input("p\xC3\xA9n", 4, true);
    buffer = buffer_create(12, 3);
    draw_input(buffer, {0, 0, 12, 3}, input, "", true);
    EXPECT_EQ(row(1), "\xE2\x94\x82***\xE2\x96\x8C      \xE2\x94\x82");
}

TEST_F(Draw_Input, LineBreaksShowAsBlanks) {
    current_caps().ascii = true;
    Text_Input input = make_input("ab\ncd\n", 6);
    draw_input(buffer, {0, 0, 10, 3}, input, "", true);
    EXPECT_EQ(row(1), "|ab cd _ |");
}

// Cursor 99 is held to 3. At width 3 the inside has one column, and the cursor takes it. The later
// draws fill only their own rect, so cells to their right keep what the earlier, wider draws left.
TEST_F(Draw_Input, StaleCursorAndTinyRects) {
    current_caps().ascii = true;
    Text_Input input = make_input("abc", 99);
    draw_input(buffer, {0, 0, 8, 3}, input, "", true);
    EXPECT_EQ(row(1), "|abc_  |  ");
    // Inner width 1: the cursor takes the only column; a rect of 2 has no inside.
    draw_input(buffer, {0, 0, 3, 3}, input, "", true);
    EXPECT_EQ(row(1), "|_|c_  |  ");
    draw_input(buffer, {0, 0, 2, 2}, input, "", true);
    EXPECT_EQ(row(0), "+++----+  ");
}

using Draw_Input_Lines = Draw_Test;

// top is kept by the caller between draws and holds the byte offset of the first shown row, not a
// row number. The rows here are "ab", "cde", "fg" and an empty last row. With the cursor at byte 9
// on that last row, the view starts at "cde", byte 3.
TEST_F(Draw_Input_Lines, LinesAreRowsWrappedAndFollowTheCursor) {
    current_caps().ascii = true;
    buffer = buffer_create(6, 5);
    const Rect box{0, 0, 6, 5};
    // Inner 4 x 3: rows of three columns, the last kept for the cursor.
    Text_Input input = make_input("ab\ncdefg\n", 9);
    int64_t top = 0;
    const auto rows = [&] { return std::vector<std::string>{row(1), row(2), row(3)}; };
    draw_input_lines(buffer, box, input, "m", true, top);
    EXPECT_EQ(row(0), "+-m--+");
    EXPECT_EQ(rows(), (std::vector<std::string>{"|cde |", "|fg  |", "|_   |"}));
    EXPECT_EQ(top, 3);
    EXPECT_EQ(at(1, 2), (Cell{'f', theme().fg, theme().input_bg, ATTR_NONE}));
    // Home: the first rows. A cursor where a row wraps stands at the start
    // of the next row, and while it is in view the rows stay.
    input.cursor = 0;
    draw_input_lines(buffer, box, input, "m", true, top);
    EXPECT_EQ(rows(), (std::vector<std::string>{"|_b  |", "|cde |", "|fg  |"}));
    input.cursor = 6;
    draw_input_lines(buffer, box, input, "m", true, top);
    EXPECT_EQ(rows(), (std::vector<std::string>{"|ab  |", "|cde |", "|_g  |"}));
    EXPECT_EQ(top, 0);
    // Unfocused: no cursor. A text grown shorter shows from its top.
    input = make_input("ab", 2);
    draw_input_lines(buffer, box, input, "m", false, top);
    EXPECT_EQ(rows(), (std::vector<std::string>{"|ab  |", "|    |", "|    |"}));
    EXPECT_EQ(top, 0);
}

// The box is 6 wide, so rows hold three columns: "ab" (bytes 0-2), "cde" (3-5), "fg" (6-8) and ""
// (9). Moving keeps the column: byte 1 down lands on byte 4, and byte 5 up lands on the end of
// "ab", byte 2. Moves past the first or last row stop there, so 0 by 100 gives 9.
TEST(Text_Input, UpAndDownMoveOverTheRowsOfTheBox) {
    // Rows of three columns: "ab", "cde", "fg", "" and "abc", "def".
    const std::string lines = "ab\ncdefg\n";
    const struct {
        std::string text;
        int64_t cursor, rows, want;
    } cases[] = {
        {lines, 1, 1, 4},   {lines, 4, 1, 7},    {lines, 5, -1, 2}, {lines, 2, 1, 5},
        {lines, 0, -1, 0},  {lines, 7, 5, 9},    {lines, 9, -2, 3}, {lines, 0, 100, 9},
        {lines, 99, -100, 0},
        // Past a row's end where it wraps is the next row: the last column.
        {"abcdef", 6, -1, 2},
    };
    for (const auto& c : cases) {
        Text_Input input = make_input(c.text, c.cursor);
        input_lines_move(input, Rect{0, 0, 6, 5}, c.rows);
        EXPECT_EQ(input.cursor, c.want) << c.text << " " << c.cursor << " by " << c.rows;
        EXPECT_EQ(input_text(input), c.text);
    }
}

// Every row of the text laid out at once: what the box must show when it
// lays out only the rows near the cursor.
void draw_input_lines_laying_out_all(Cell_Buffer& buffer, Rect rect, const Text_Input& input) {
    draw_box(buffer, rect, "", true);
    const Rect inner = rect_inset(rect, 1);
    const Theme& theme = theme_current();
    fill_rect(buffer, inner.x, inner.y, inner.w, inner.h, ' ', theme.fg, theme.input_bg);
    const std::string_view text = input.text;
    const int64_t width = std::max<int64_t>(inner.w - 1, 1);
    // Rows are byte ranges [begin, end). The list starts with one empty row, so an empty text
    // still has a row for the cursor.
    std::vector<std::pair<std::size_t, std::size_t>> rows{{0, 0}};
    int64_t used = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8_Rune r = text_next_rune(text.substr(at));
        // A line break ends its row at its own byte, and the next row starts after it, so the
        // break belongs to no row.
        if (r.rune == '\n') {
            rows.back().second = at;
            rows.emplace_back(at + 1, at + 1);
            used = 0;
        } else {
            const int w = drawn_rune_width(r.rune);
            // A rune that would pass the row width starts a new row, unless the row is still
            // empty. A rune wider than the row is therefore still placed, and the loop moves on.
            if (used > 0 && used + w > width) {
                rows.back().second = at;
                rows.emplace_back(at, at);
                used = 0;
            }
            used += w;
        }
        at += r.length;
        if (r.rune != '\n') rows.back().second = at;
    }
    const auto cursor = static_cast<std::size_t>(input.cursor);
    int64_t at_cursor = 0;
    // The cursor's row is the last row that begins at or before it. A cursor at a wrap point is
    // thus on the next row, as draw_input_lines shows it.
    for (std::size_t i = 0; i < rows.size(); i++)
        if (rows[i].first <= cursor) at_cursor = static_cast<int64_t>(i);
    // Rows scroll only when the cursor's row is below the first inner.h rows; the cursor's row
    // then becomes the bottom row.
    const int64_t first = at_cursor < inner.h ? 0 : at_cursor - inner.h + 1;
    for (int64_t y = 0; y < inner.h && first + y < static_cast<int64_t>(rows.size()); y++) {
        const auto [begin, end] = rows[static_cast<std::size_t>(first + y)];
        draw_text(buffer, inner.x, inner.y + y, text.substr(begin, end - begin), theme.fg,
                  theme.input_bg, ATTR_NONE);
        if (first + y != at_cursor) continue;
        // The cursor column is the width of the row's bytes before the cursor, held to the last
        // inner column.
        const int64_t column = text_width(text.substr(begin, cursor - begin));
        buffer_set(buffer, inner.x + std::min(column, inner.w - 1), inner.y + y, cursor_glyph(),
                   theme.accent, theme.input_bg, ATTR_NONE);
    }
}

// Each draw starts from top = 0, so the draw must pick the same rows as the reference that pins
// the cursor's row to the bottom. The ten-letter piece forces breaks inside words. Inner rows 1 to
// 4 are compared.
TEST_F(Draw_Input_Lines, ShowsWhatALayoutOfTheWholeTextShows) {
    const std::vector<std::string> pieces = {
        "a", "b", " ", "\xC3\xA9", "\xE4\xB8\xAD", "e\xCC\x81", "\xFF", "\n", "\n\n",
        "\xF0\x9F\x98\x80", "\xE2\x80\x8B", "abcdefghij"};
    std::mt19937 random(7);
    Cell_Buffer want = buffer_create(12, 6);
    buffer = buffer_create(12, 6);
    for (int round = 0; round < 80; round++) {
        std::string text;
        const int count = static_cast<int>(random() % 30);
        for (int i = 0; i < count; i++) text += pieces[random() % pieces.size()];
        for (int64_t w = 3; w <= 12; w++) {
            for (std::size_t cursor = 0; cursor <= text.size(); cursor++) {
                const Text_Input input = make_input(text, static_cast<int64_t>(cursor));
                buffer_clear(want, theme().bg, theme().fg);
                buffer_clear(buffer, theme().bg, theme().fg);
                draw_input_lines_laying_out_all(want, {0, 0, w, 6}, input);
                int64_t top = 0;
                draw_input_lines(buffer, {0, 0, w, 6}, input, "", true, top);
                for (int64_t y = 1; y < 5; y++)
                    for (int64_t x = 0; x < w; x++)
                        ASSERT_EQ(*buffer_cell(buffer, x, y), *buffer_cell(want, x, y))
                            << "text \"" << text << "\" cursor " << cursor << " width " << w
                            << " row " << y << "\n"
                            << row_of(buffer, y) << "\n"
                            << row_of(want, y);
            }
        }
    }
}

TEST_F(Draw_Input_Lines, ALongLineShowsWholeAroundTheCursor) {
    current_caps().ascii = true;
    std::string text;
    std::mt19937 random(3);
    for (int i = 0; i < 40000; i++) text += static_cast<char>('a' + random() % 26);
    buffer = buffer_create(12, 5);
    // Cursors run from the start to one past the end of a line with no breaks.
    for (const std::size_t cursor : {0, 9, 16383, 16384, 16385, 20000, 32768, 39999, 40000}) {
        const Text_Input input = make_input(text, static_cast<int64_t>(cursor));
        int64_t top = 0;
        buffer_clear(buffer, theme().bg, theme().fg);
        draw_input_lines(buffer, {0, 0, 12, 5}, input, "", true, top);
        // The rows read as one run of the text, the cursor on its byte.
        std::string shown;
        for (int64_t y = 1; y < 4; y++)
            for (int64_t x = 1; x < 11; x++) {
                const uint32_t rune = at(x, y).rune;
                // The cursor glyph covers the letter at the cursor, so that letter is put back. At
                // the end there is no letter, and the "_" is matched by the one added to whole.
                // Random letters are never "_" or a blank.
                if (rune == '_')
                    shown += cursor < text.size() ? text[cursor] : '_';
                else if (rune != ' ')
                    shown += static_cast<char>(rune);
            }
        const std::string whole = text + "_";
        const std::size_t from = whole.find(shown);
        ASSERT_NE(from, std::string::npos) << cursor << ": " << shown;
        // The shown run must be part of the text and must contain the cursor's byte.
        EXPECT_LE(from, cursor) << shown;
        EXPECT_GT(from + shown.size(), cursor) << shown;
        // Three rows of nine, one of them maybe cut short where a piece of
        // the line ends.
        EXPECT_GE(shown.size(), 19u) << cursor << ": " << shown;
    }
}

} // namespace
