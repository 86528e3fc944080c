/*
 * Keeps a selectable, scrollable list of text rows and draws it. Each operation first pulls
 * selected and scroll back inside the items with list_clamp, because the items may have shrunk
 * since the last call. Movement then goes through list_ensure_visible to keep the selection inside
 * the window. draw_list clamps copies, so drawing never changes the list.
 */
#include <algorithm>

#include "ui/draw.h"
#include "ui/text_width.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

int64_t item_count(const List_View& list) { return static_cast<int64_t>(list.items.size()); }

// A list that shrank, or numbers the caller set, must not point past the rows.
void list_clamp(int64_t count, int64_t& selected, int64_t& scroll) {
    if (count == 0) {
        selected = 0;
        scroll = 0;
        return;
    }
    selected = std::clamp<int64_t>(selected, 0, count - 1);
    scroll = std::clamp<int64_t>(scroll, 0, count - 1);
}

} // namespace

void list_init(List_View& list) { list = List_View{}; }

void list_destroy(List_View& list) { list = List_View{}; }

void list_clear(List_View& list) { list.items.clear(); }

void list_push(List_View& list, std::string_view text) { list.items.emplace_back(text); }

void list_move(List_View& list, int64_t delta, int64_t visible_rows) {
    int64_t count = item_count(list);
    list_clamp(count, list.selected, list.scroll);
    if (count == 0) return;
    list.selected = std::clamp<int64_t>(sat_add(list.selected, delta), 0, count - 1);
    list_ensure_visible(list, visible_rows);
}

void list_select_row(List_View& list, int64_t row, int64_t visible_rows) {
    int64_t count = item_count(list);
    list_clamp(count, list.selected, list.scroll);
    if (count == 0) return;
    // The row counts from the top visible row, so row 2 with scroll 10 selects item 12; a click
    // below the last item changes nothing.
    int64_t index = sat_add(list.scroll, row);
    if (index < 0 || index >= count) return;
    list.selected = index;
    list_ensure_visible(list, visible_rows);
}

void list_ensure_visible(List_View& list, int64_t visible_rows) {
    int64_t count = item_count(list);
    list_clamp(count, list.selected, list.scroll);
    if (count == 0) return;
    int64_t rows = std::max<int64_t>(visible_rows, 1);
    if (list.selected < list.scroll) list.scroll = list.selected;
    // A selection below the window lands on its last row: selected 12 with 5 rows gives scroll 8.
    if (list.selected >= sat_add(list.scroll, rows)) list.scroll = list.selected - rows + 1;
    if (list.scroll < 0) list.scroll = 0;
    // Scroll never passes count - rows, so no empty rows are left below the last item; a list
    // shorter than the window stays at scroll 0.
    int64_t max_scroll = std::max<int64_t>(count - rows, 0);
    if (list.scroll > max_scroll) list.scroll = max_scroll;
}

void draw_list(Cell_Buffer& buffer, Rect rect, const List_View& list) {
    const Theme& theme = theme_current();
    int64_t count = item_count(list);
    int64_t selected = list.selected;
    int64_t scroll = list.scroll;
    list_clamp(count, selected, scroll);
    std::string row_text;
    for (int64_t r = 0; r < rect.h; r++) {
        int64_t y = sat_add(rect.y, r);
        if (y >= buffer.height) break;
        // Each row of the rect is blanked first, so rows past the last item are cleared as well.
        fill_rect(buffer, rect.x, y, rect.w, 1, ' ', theme.fg, theme.bg);
        int64_t i = sat_add(scroll, r);
        if (i < 0 || i >= count) continue;
        row_text = i == selected ? "> " : "  ";
        row_text += list.items[static_cast<std::size_t>(i)];
        std::string_view shown = text_truncate_to_width(row_text, rect.w);
        if (i == selected) {
            draw_text(buffer, rect.x, y, shown, theme.highlight_fg, theme.highlight_bg, ATTR_BOLD);
        } else {
            draw_text(buffer, rect.x, y, shown, theme.fg, theme.bg, ATTR_NONE);
        }
    }
}
