#include <algorithm>

#include "ui/cell_buffer.h"
#include "ui/width_table.h"

namespace {

bool is_wide(uint32_t rune) {
    const Width_Range* end = WIDE_RANGES + WIDE_RANGE_COUNT;
    const Width_Range* it = std::upper_bound(
        WIDE_RANGES, end, rune, [](uint32_t r, const Width_Range& range) { return r < range.first; });
    return it != WIDE_RANGES && rune <= (it - 1)->last;
}

} // namespace

int rune_width(uint32_t rune) {
    if (rune == WIDE_CONTINUATION) return 0;
    if (is_control_rune(rune)) return 0;
    if (rune <= 0x10FF) return 1;
    if ((rune >= 0x200B && rune <= 0x200D) || rune == 0x2060 || rune == 0xFEFF) return 0;
    return is_wide(rune) ? 2 : 1;
}
