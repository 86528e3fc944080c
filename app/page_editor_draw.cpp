/*
 * Draws the editor as a source box above a preview box, each framed and titled, with the framed
 * one marked by `edit_focus`. The inner rects are stored in the page state, so the key handlers'
 * paging and scroll limits use the size last drawn. After that, the scroll is made to fit before
 * any line is painted.
 */
#include <algorithm>

#include "app/page_editor.h"
#include "app/page.h"
#include "ui/text_width.h"
#include "ui/theme.h"

void draw_page_editor(App& app, Cell_Buffer& buffer, Rect body) {
    Page_State& page = app.page;
    const Theme theme = theme_current();
    // The source box takes half the height, but at least 3 rows and never more than the body. A
    // height of 20 gives 10 rows, 4 gives 3, and 2 gives 2.
    const auto [source_box, preview_box] =
        rect_split_top(body, std::min<int64_t>(std::max<int64_t>(body.h / 2, 3), body.h));
    draw_box(buffer, source_box, "source", page.edit_focus == 0);
    draw_box(buffer, preview_box, "preview  (Tab focus)", page.edit_focus == 1);
    const Rect source = rect_inset(source_box, 1);
    const Rect preview = rect_inset(preview_box, 1);
    page.edit_source_rect = source;
    page.edit_preview_rect = preview;
    page_edit_clamp_scroll(app);

    for (int64_t r = 0; r < source.h; ++r) {
        const int64_t index = page.edit_scroll + r;
        const bool current = index == page.edit_row && page.edit_focus == 0;
        const Rgb bg = current ? theme.input_bg : theme.bg;
        const int64_t y = source.y + r;
        fill_rect(buffer, source.x, y, source.w, 1, ' ', theme.fg, bg);
        // Rows past the last line are still filled, so no text from an earlier frame is left
        // showing.
        if (index < 0 || index >= static_cast<int64_t>(page.edit_lines.size())) continue;
        const Text_Input& line = page.edit_lines[static_cast<std::size_t>(index)];
        draw_text(buffer, source.x, y, text_truncate_to_width(line.text, source.w), theme.fg, bg,
                  ATTR_NONE);
        if (!current) continue;
        const int64_t c = std::clamp<int64_t>(line.cursor, 0, static_cast<int64_t>(line.text.size()));
        // The cursor column is the display width of the text before the cursor, capped at the last
        // column of the box. Wide characters therefore move it by their width, not by their bytes.
        const int64_t before =
            std::max<int64_t>(0, text_width(std::string_view(line.text).substr(0, static_cast<std::size_t>(c))));
        buffer_set(buffer, source.x + std::min(before, std::max<int64_t>(0, source.w - 1)), y,
                   cursor_glyph(), theme.accent, bg, ATTR_NONE);
    }
    if (page.edit_lines.empty() && source.h > 0)
        draw_text_span(buffer, source.x + 1, source.y, source.x + source.w,
                       "empty page  Enter adds a line", theme.muted, theme.bg, ATTR_NONE);

    if (page.edit_preview_valid)
        paint_doc(buffer, preview, page.edit_preview, page.edit_preview_scroll, -1, -1, nullptr);
    else
        fill_rect(buffer, preview.x, preview.y, preview.w, preview.h, ' ', theme.fg, theme.bg);
}
