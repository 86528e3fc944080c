#include "app_fixture.h"

#include "ui/utf8.h"

std::string buffer_row_text(const Cell_Buffer& buffer, int64_t y) {
    std::string out;
    for (int64_t x = 0; x < buffer.width; ++x) {
        const uint32_t r = buffer.cells[static_cast<std::size_t>(y * buffer.width + x)].rune;
        if (r != WIDE_CONTINUATION) utf8_append(out, r);
    }
    return out;
}
