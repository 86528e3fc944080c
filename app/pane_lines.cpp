// Stacked lines of a pane: own rows where there is room, the blank rows
// between them given up before any line is.
#include "app/pane_lines.h"

#include <algorithm>

#include "ui/draw.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

int64_t line_height(const Pane_Line& line, int64_t columns) {
    if (line.cut) return 1;
    return static_cast<int64_t>(text_wrap_to_width(line.text, columns).size());
}

} // namespace

std::vector<int64_t> pane_line_rows(std::span<const Pane_Line> lines, int64_t columns, int64_t top,
                                    int64_t end, int64_t fill_end) {
    const std::size_t n = lines.size();
    std::vector<int64_t> heights(n);
    std::vector<int64_t> rows(n, -1);
    std::vector<bool> shown(n);
    int64_t packed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        heights[i] = line_height(lines[i], columns);
        shown[i] = !lines[i].fill;
        if (shown[i]) packed += heights[i];
    }
    // Lines leave only when even packed they do not fit: the last first.
    for (const bool kept : {false, true})
        for (std::size_t i = n; i-- > 0 && packed > end - top;)
            if (shown[i] && lines[i].kept == kept) {
                shown[i] = false;
                packed -= heights[i];
            }

    // Each line at its own row, or below the one above after its gap.
    int64_t after = top;
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (!shown[i]) continue;
        rows[i] = std::max(lines[i].own_row, first ? top : after + lines[i].gap);
        after = rows[i] + heights[i];
        first = false;
    }
    // Past the end the lines move up from the bottom, each only as far as it
    // must: the blank rows nearest the end give way first, and the lines above
    // keep their rows. They all fit packed, so none moves above the top.
    int64_t limit = end;
    for (std::size_t i = n; i-- > 0;) {
        if (!shown[i]) continue;
        rows[i] = std::min(rows[i], limit - heights[i]);
        limit = rows[i];
    }

    // A fill line goes right below the line before it, while it keeps clear
    // of the next line and its blank rows.
    for (std::size_t i = 1; i < n; ++i) {
        if (!lines[i].fill || rows[i - 1] < 0) continue;
        const int64_t row = std::max(lines[i].own_row, rows[i - 1] + heights[i - 1] + lines[i].gap);
        int64_t stop = std::min(fill_end, end);
        for (std::size_t j = i + 1; j < n; ++j)
            if (shown[j]) {
                stop = std::min(stop, rows[j] - lines[j].gap);
                break;
            }
        if (row + heights[i] <= stop) rows[i] = row;
    }
    return rows;
}

void draw_pane_lines(Cell_Buffer& buffer, const Rect& area, std::span<const Pane_Line> lines,
                     int64_t fill_end) {
    const Theme& theme = theme_current();
    const int64_t columns = area.w - 2;
    const std::vector<int64_t> rows =
        pane_line_rows(lines, columns, area.y, area.y + area.h, fill_end);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (rows[i] < 0) continue;
        if (lines[i].cut)
            draw_text(buffer, area.x + 1, rows[i], text_truncate_to_width(lines[i].text, columns),
                      lines[i].fg, theme.bg, ATTR_NONE);
        else
            draw_pane_wrapped(buffer, area, rows[i], lines[i].text, lines[i].fg);
    }
}

int64_t draw_pane_wrapped(Cell_Buffer& buffer, const Rect& area, int64_t row, std::string_view text,
                          Rgb fg) {
    const Theme& theme = theme_current();
    const int64_t columns = area.w - 2;
    const std::vector<std::string_view> lines = text_wrap_to_width(text, columns);
    const int64_t end = row + static_cast<int64_t>(lines.size());
    // Half a line would read as the whole of it: one that does not fit is left out.
    if (row < area.y || end > area.y + area.h) return end;
    for (const std::string_view line : lines)
        // Cut again: a pane too narrow for one character gets a row each.
        draw_text(buffer, area.x + 1, row++, text_truncate_to_width(line, columns), fg, theme.bg,
                  ATTR_NONE);
    return end;
}
