#include "app_fixture.h"

#include "ui/utf8.h"

std::string buffer_row_text(const Cell_Buffer& buffer, int64_t y) {
    std::string out;
    for (int64_t x = 0; x < buffer.width; ++x) {
        const Cell& cell = buffer.cells[static_cast<std::size_t>(y * buffer.width + x)];
        if (cell.rune == WIDE_CONTINUATION) continue;
        utf8_append(out, cell.rune);
        for (uint32_t mark : cell.marks)
            if (mark != 0) utf8_append(out, mark);
    }
    return out;
}
