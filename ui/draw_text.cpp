#include <algorithm>
#include <optional>

#include "ui/draw.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

// Columns lo..hi-1 of 0..size that a run of len cells from start covers.
bool clip_run(int64_t start, int64_t len, int64_t size, int64_t& lo, int64_t& hi) {
    if (len <= 0) return false;
    lo = std::max<int64_t>(start, 0);
    hi = std::min<int64_t>(sat_add(start, len), size);
    return lo < hi;
}

} // namespace

void draw_text_span(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t x_end,
                    std::string_view text, Rgb fg, Rgb bg, Cell_Attr attr) {
    if (x_end <= x) return;
    int64_t limit = std::min(buffer.width, x_end);
    // The column of the character drawn last, which the marks after it join.
    std::optional<int64_t> base;
    while (!text.empty()) {
        Utf8_Rune r = text_next_rune(text);
        text.remove_prefix(r.length);
        uint32_t rune = r.rune;
        if (rune == '\n') break;
        // A control character takes one cell, which buffer_set blanks.
        int w = drawn_rune_width(rune);
        if (w == 0) {
            if (base && is_combining_mark(rune)) buffer_add_mark(buffer, *base, y, rune);
            continue;
        }
        if (x >= limit || (w == 2 && x == limit - 1)) break;
        if (w == 2 && x < 0) {
            // Only the right half could show: never leave half a glyph.
            buffer_set(buffer, x + 1, y, ' ', fg, bg, attr);
            base.reset();
        } else {
            buffer_set(buffer, x, y, rune, fg, bg, attr);
            if (w == 2) buffer_set(buffer, x + 1, y, WIDE_CONTINUATION, fg, bg, attr);
            base = x;
        }
        x += w;
    }
}

void draw_text(Cell_Buffer& buffer, int64_t x, int64_t y, std::string_view text, Rgb fg, Rgb bg,
               Cell_Attr attr) {
    draw_text_span(buffer, x, y, buffer.width, text, fg, bg, attr);
}

void fill_rect(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t rune,
               Rgb fg, Rgb bg) {
    int64_t x0, x1, y0, y1;
    if (!clip_run(x, w, buffer.width, x0, x1) || !clip_run(y, h, buffer.height, y0, y1)) return;
    // One cell copied along each row: every frame fills most of the screen.
    const Cell cell{sanitize_rune(rune), fg, bg, ATTR_NONE};
    const auto size = static_cast<int64_t>(buffer.cells.size());
    for (int64_t row = y0; row < y1; row++) {
        // A record filled by hand may hold fewer cells than its size says.
        const int64_t from = row * buffer.width + x0;
        const int64_t to = std::min(row * buffer.width + x1, size);
        if (from >= to) break;
        std::fill(buffer.cells.begin() + from, buffer.cells.begin() + to, cell);
    }
}

void draw_hline(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t n, uint32_t rune, Rgb fg,
                Rgb bg) {
    fill_rect(buffer, x, y, n, 1, rune, fg, bg);
}

void draw_vline(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t n, uint32_t rune, Rgb fg,
                Rgb bg) {
    fill_rect(buffer, x, y, 1, n, rune, fg, bg);
}

void draw_lines(Cell_Buffer& buffer, Rect rect, std::span<const std::string> lines, int64_t first) {
    const Theme& theme = theme_current();
    for (int64_t r = 0; r < rect.h; r++) {
        int64_t y = sat_add(rect.y, r);
        if (y >= buffer.height) break;
        fill_rect(buffer, rect.x, y, rect.w, 1, ' ', theme.fg, theme.bg);
        int64_t i = sat_add(first, r);
        if (i < 0 || i >= static_cast<int64_t>(lines.size()) || rect.w <= 0) continue;
        std::string_view line = lines[static_cast<std::size_t>(i)];
        line = line.substr(0, static_cast<std::size_t>(std::min<int64_t>(
                                  rect.w, static_cast<int64_t>(line.size()))));
        draw_text(buffer, rect.x, y, line, theme.fg, theme.bg, ATTR_NONE);
    }
}
