/*
 * Reads one drawn row of a cell buffer back as UTF-8, so tests can compare it with expected text.
 */
#include "app_fixture.h"

#include <algorithm>

#include "ui/utf8.h"

std::string buffer_row_text(const Cell_Buffer& buffer, int64_t y, int64_t from, int64_t columns) {
    std::string out;
    // A negative `columns` reads to the row's end; otherwise the end is capped at the width, so
    // width 80, from 70, columns 20 ends at 80.
    const int64_t end = columns < 0 ? buffer.width : std::min(buffer.width, from + columns);
    for (int64_t x = std::max<int64_t>(from, 0); x < end; ++x) {
        const Cell& cell = buffer.cells[static_cast<std::size_t>(y * buffer.width + x)];
        if (cell.rune == WIDE_CONTINUATION) continue;
        utf8_append(out, cell.rune);
        for (uint32_t mark : cell.marks)
            if (mark != 0) utf8_append(out, mark);
    }
    return out;
}
