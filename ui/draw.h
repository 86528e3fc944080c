// Writing text, lines, boxes, the tab bar, the status bar and scrolled text into
// a cell buffer. Nothing here fails: whatever falls outside the buffer is dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/cell_buffer.h"
#include "ui/rect.h"

// One line of text from column x, wide characters taking two cells. A line feed
// ends it, control characters show as a blank, zero-width runes take no cell. It
// stops before a character that would pass the buffer's right edge; a wide
// character cut by the left edge leaves a blank in its visible half.
void draw_text(Cell_Buffer& buffer, int64_t x, int64_t y, std::string_view text, Rgb fg, Rgb bg,
               Cell_Attr attr);
// The same, also stopping at column x_end (exclusive).
void draw_text_span(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t x_end,
                    std::string_view text, Rgb fg, Rgb bg, Cell_Attr attr);
void fill_rect(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t rune,
               Rgb fg, Rgb bg);
// n cells to the right of (x, y), and n cells down from it.
void draw_hline(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t n, uint32_t rune, Rgb fg,
                Rgb bg);
void draw_vline(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t n, uint32_t rune, Rgb fg,
                Rgb bg);

struct Box_Glyphs {
    uint32_t top_left;
    uint32_t top_right;
    uint32_t bottom_left;
    uint32_t bottom_right;
    uint32_t horizontal;
    uint32_t vertical;
};

// Light box drawing, or "+", "-", "|" when the terminal is limited to ASCII.
Box_Glyphs box_glyphs();
// U+258C, or "_" in ASCII mode.
uint32_t cursor_glyph();

// A border with a title over its top edge; the inside is left as it is.
void draw_box(Cell_Buffer& buffer, Rect rect, std::string_view title, bool focused);
// Labels from x + 1, two columns apart, the active one bold.
void draw_tabs(Cell_Buffer& buffer, Rect rect, std::span<const std::string_view> labels,
               int64_t active);
// Left text from x + 1; right text ending one cell before the right edge when
// there is room for it.
void draw_status_bar(Cell_Buffer& buffer, Rect rect, std::string_view left,
                     std::string_view right);
// Rows of text from lines[first] on, each cut to the rect's width in bytes.
void draw_lines(Cell_Buffer& buffer, Rect rect, std::span<const std::string> lines, int64_t first);
