// A pane of stacked lines (the Network tab's right pane): each wrapped to the
// pane, kept at its own row where there is room, packed where there is not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/cell_buffer.h"
#include "ui/rect.h"

struct Pane_Line {
    std::string text;
    Rgb fg{};
    int64_t own_row = 0; // the row it keeps while the lines above leave it free
    int64_t gap = 0;     // blank rows between it and the line above, where there is room
    bool kept = false;   // the other lines give way to it
    bool cut = false;    // one row, cut to the pane, instead of wrapped
    bool fill = false;   // only in rows the others leave free (a table's rows)
};

// The first row of each line in the rows [top, end), -1 for a line left out.
// Where the lines do not all fit, the blank rows between them give way first,
// from the bottom up; a line is left out only when even packed tight there is
// no row for it: the last first, the kept ones after all others. A fill line
// follows the line before it and moves none of the others; none reaches
// `fill_end`.
std::vector<int64_t> pane_line_rows(std::span<const Pane_Line> lines, int64_t columns, int64_t top,
                                    int64_t end, int64_t fill_end);

// Draws the lines in the area at the rows above, from column area.x + 1,
// `area.w` - 2 columns wide; fill lines stop before `fill_end`.
void draw_pane_lines(Cell_Buffer& buffer, const Rect& area, std::span<const Pane_Line> lines,
                     int64_t fill_end);

// One text from `row`, column area.x + 1, wrapped to area.w - 2 columns so a
// long node name or sync result reads whole; a text whose lines do not all
// fall inside the area is left out. Returns the row after its last line.
int64_t draw_pane_wrapped(Cell_Buffer& buffer, const Rect& area, int64_t row, std::string_view text,
                          Rgb fg);
