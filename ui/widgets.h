// The two stateful widgets: a scrollable list of text rows with one selected
// row, and a one-line text field with a byte-offset cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/cell_buffer.h"
#include "ui/input.h"
#include "ui/rect.h"

struct List_View {
    std::vector<std::string> items;
    int64_t selected = 0;
    int64_t scroll = 0;
};

// Every operation first brings `selected` and `scroll` back inside the list
// (they may be left behind when the list shrinks or the caller sets them).
void list_init(List_View& list);
void list_destroy(List_View& list);
// Empties the rows; keeps selected and scroll.
void list_clear(List_View& list);
void list_push(List_View& list, std::string_view text);
// Moves the selection by delta, held inside the list, and scrolls to it.
void list_move(List_View& list, int64_t delta, int64_t visible_rows);
// Selects the row clicked at `row` of the view, when it is a row of the list.
void list_select_row(List_View& list, int64_t row, int64_t visible_rows);
// Scrolls so that the selected row is among the visible ones (at least one).
void list_ensure_visible(List_View& list, int64_t visible_rows);
// One row per line of the rect, "> " before the selected row.
void draw_list(Cell_Buffer& buffer, Rect rect, const List_View& list);

struct Text_Input {
    std::string text;
    // Byte offset into text; every operation first holds it to 0..text size.
    int64_t cursor = 0;
    // Drawn as one "*" per character.
    bool masked = false;
};

void input_init(Text_Input& input);
void input_destroy(Text_Input& input);
void input_clear(Text_Input& input);
// A view into the input, valid until it next changes.
std::string_view input_text(const Text_Input& input);
// Replaces the text, with the cursor after its last byte.
void input_set_text(Text_Input& input, std::string_view text);
// Inserts text at the cursor and puts the cursor after it.
void input_insert(Text_Input& input, std::string_view text);
// Applies a rune, a paste (its line breaks left out), Backspace, Left, Right,
// Home, End or Ctrl_U and returns true; false, changing nothing, for every
// other kind.
bool input_handle(Text_Input& input, const Input_Event& event);
// The same for a field whose text may hold several lines (a message): a
// paste keeps its line breaks, as line feeds.
bool input_handle_lines(Text_Input& input, const Input_Event& event);
// A box titled with the label, the text scrolled to keep the cursor in view on
// its first inner row, and the cursor when focused.
void draw_input(Cell_Buffer& buffer, Rect rect, const Text_Input& input, std::string_view label,
                bool focused);
// The same box for a text of several lines: its lines as rows, a line wider
// than the box wrapped, and the rows following the cursor. `top` is the
// caller's to keep between frames: the offset of the first row shown, which
// stays while the cursor is in view.
void draw_input_lines(Cell_Buffer& buffer, Rect rect, const Text_Input& input,
                      std::string_view label, bool focused, int64_t& top);
// Moves the cursor `rows` rows down (up when negative) in that box, as far as
// the text goes, to the column nearest its own.
void input_lines_move(Text_Input& input, Rect rect, int64_t rows);
