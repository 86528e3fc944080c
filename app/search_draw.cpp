/*
 * Draws the search overlay centred in the body: a box of at most 78 by 24 cells holding the input,
 * the hit list and a footer of keys on the last inner row. It stores the overlay and list
 * rectangles in app, and search_visible_rows reads the list's height for paging.
 */
#include <algorithm>

#include "app/search.h"
#include "store/config_load.h"
#include "ui/theme.h"

void draw_search_overlay(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme theme = theme_current();
    // A 100-wide body gives min(96, 78) = 78. A 32-wide body gives 28, below 30, so the overlay
    // takes the whole width.
    int64_t width = std::min<int64_t>(body.w - 4, 78);
    if (width < 30) width = body.w;
    // A 20-row body gives 18. A 9-row body gives 7, below 8, so the overlay takes the whole
    // height.
    int64_t height = std::min<int64_t>(body.h - 2, 24);
    if (height < 8) height = body.h;
    // Centred: a 100-wide body with a 78-wide overlay starts 11 cells in.
    const Rect overlay{body.x + (body.w - width) / 2, body.y + (body.h - height) / 2, width, height};
    app.search_rect = overlay;
    fill_rect(buffer, overlay.x, overlay.y, overlay.w, overlay.h, ' ', theme.fg, theme.bg);
    draw_box(buffer, overlay, "search", true);
    const Rect inner = rect_inset(overlay, 1);

    const int64_t input_height = std::min<int64_t>(inner.h, 3);
    draw_input(buffer, Rect{inner.x, inner.y, inner.w, input_height}, app.search_input,
               "conversations peers pages files", true);
    const Rect list{inner.x, inner.y + input_height, inner.w,
                    std::max<int64_t>(inner.h - input_height - 1, 0)};
    app.search_list_rect = list;
    draw_list(buffer, list, app.search_list);

    // The text is cut by bytes to the limit and drawn muted from the first column inside the
    // border; a limit of 0 or less draws nothing.
    const auto muted_line = [&](int64_t y, std::string_view text, int64_t limit) {
        if (limit <= 0) return;
        text = text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(limit)));
        draw_text_span(buffer, inner.x + 1, y, inner.x + inner.w, text, theme.muted, theme.bg,
                       ATTR_NONE);
    };
    if (app.search_results.empty() && list.h > 0) {
        // "no matches" appears once the input holds non-space text; before that the hint invites
        // typing.
        const bool typed = !trim_unicode_space(input_text(app.search_input)).empty();
        muted_line(list.y, typed ? "no matches" : "type to search", list.w - 2);
    }
    if (inner.h > 0)
        muted_line(inner.y + inner.h - 1, "Enter open   Esc close   Ctrl+F", inner.w - 2);
}
