/*
 * Draws the box border, the tab bar and the status bar in the current theme's colours, using
 * buffer_set, the line and fill helpers and draw_text. Coordinates are summed with sat_add, and
 * cells off the buffer are dropped by those helpers. Titles and status texts are cut by display
 * columns before they are drawn.
 */
#include <algorithm>

#include "ui/draw.h"
#include "ui/layout_rules.h"
#include "ui/text_width.h"
#include "ui/theme.h"

void draw_box(Cell_Buffer& buffer, Rect rect, std::string_view title, bool focused) {
    // Below 2 x 2 there are no four distinct corners.
    if (rect.w < 2 || rect.h < 2) return;
    const Theme& theme = theme_current();
    Rgb fg = focused ? theme.accent : theme.border;
    Rgb bg = theme.bg;
    Box_Glyphs g = box_glyphs();
    int64_t right = sat_add(rect.x, rect.w - 1);
    int64_t bottom = sat_add(rect.y, rect.h - 1);
    buffer_set(buffer, rect.x, rect.y, g.top_left, fg, bg, ATTR_NONE);
    buffer_set(buffer, right, rect.y, g.top_right, fg, bg, ATTR_NONE);
    buffer_set(buffer, rect.x, bottom, g.bottom_left, fg, bg, ATTR_NONE);
    buffer_set(buffer, right, bottom, g.bottom_right, fg, bg, ATTR_NONE);
    draw_hline(buffer, sat_add(rect.x, 1), rect.y, rect.w - 2, g.horizontal, fg, bg);
    draw_hline(buffer, sat_add(rect.x, 1), bottom, rect.w - 2, g.horizontal, fg, bg);
    draw_vline(buffer, rect.x, sat_add(rect.y, 1), rect.h - 2, g.vertical, fg, bg);
    draw_vline(buffer, right, sat_add(rect.y, 1), rect.h - 2, g.vertical, fg, bg);
    // Five columns leave room for a corner, a one-cell gap on each side and at least one title
    // column. For example, with w = 10 the title starts at x + 2 and is cut to 6 columns, ending
    // at x + 7, before the gap at x + 8 and the corner at x + 9.
    if (title.empty() || rect.w < 5) return;
    // Cut by columns: a byte count would split a character and miss wide ones.
    const std::string_view cut = text_truncate_to_width(title, rect.w - 4);
    if (focused) {
        draw_text(buffer, sat_add(rect.x, 2), rect.y, cut, theme.title, bg, ATTR_BOLD);
    } else {
        draw_text(buffer, sat_add(rect.x, 2), rect.y, cut, theme.muted, bg, ATTR_NONE);
    }
}

void draw_tabs(Cell_Buffer& buffer, Rect rect, std::span<const std::string_view> labels,
               int64_t active) {
    const Theme& theme = theme_current();
    fill_rect(buffer, rect.x, rect.y, rect.w, rect.h, ' ', theme.fg, theme.status_bg);
    int64_t end = sat_add(rect.x, rect.w);
    int64_t c = sat_add(rect.x, 1);
    for (std::size_t i = 0; i < labels.size(); i++) {
        if (static_cast<int64_t>(i) == active) {
            draw_text(buffer, c, rect.y, labels[i], theme.tab_active, theme.status_bg, ATTR_BOLD);
        } else {
            draw_text(buffer, c, rect.y, labels[i], theme.tab_idle, theme.status_bg, ATTR_NONE);
        }
        // The next label starts after this label's byte length plus two, not after its display
        // width.
        c = sat_add(c, sat_add(static_cast<int64_t>(labels[i].size()), 2));
        // Stops once the next start reaches the rect's right edge.
        if (c >= end) break;
    }
}

void draw_status_bar(Cell_Buffer& buffer, Rect rect, std::string_view left,
                     std::string_view right) {
    const Theme& theme = theme_current();
    fill_rect(buffer, rect.x, rect.y, rect.w, rect.h, ' ', theme.status_fg, theme.status_bg);
    std::string_view left_cut = text_truncate_to_width(left, rect.w - 2);
    draw_text(buffer, sat_add(rect.x, 1), rect.y, left_cut, theme.status_fg, theme.status_bg,
              ATTR_NONE);
    if (right.empty()) return;
    int64_t left_width = text_width(left_cut);
    int64_t room = status_right_room(rect.w, left_width);
    // A room of zero or less leaves the right text out.
    if (room <= 0) return;
    std::string_view right_cut = text_truncate_to_width(right, room);
    // Places the right text so that it ends one cell before the right edge. For example, with x =
    // 0 and w = 40, a 7-column text starts at 40 - 8 = 32 and ends at 38, leaving 39 blank.
    int64_t rx = sat_add(sat_add(rect.x, rect.w), -sat_add(text_width(right_cut), 1));
    // The left text occupies x + 1 to x + left_width, so starting strictly after it keeps the
    // right text from overwriting it.
    if (sat_add(rect.x, left_width) < rx)
        draw_text(buffer, rx, rect.y, right_cut, theme.muted, theme.status_bg, ATTR_NONE);
}
