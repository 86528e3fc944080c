/*
 * Column widths of runes, looked up by binary search in a table of ranges ordered by their first
 * rune, each range marked wide or as a combining mark.
 */
#include <algorithm>

#include "ui/cell_buffer.h"
#include "ui/width_table.h"

namespace {

// The table's range holding the rune, or null for a rune of one column.
const Width_Range* width_range_of(uint32_t rune) {
    if (rune < WIDTH_RANGES[0].first) return nullptr;
    const Width_Range* end = WIDTH_RANGES + WIDTH_RANGE_COUNT;
    // upper_bound finds the first range starting after the rune; the range before it holds the
    // rune only when the rune is not past its last.
    const Width_Range* it = std::upper_bound(
        WIDTH_RANGES, end, rune, [](uint32_t r, const Width_Range& range) { return r < range.first; });
    return it != WIDTH_RANGES && rune <= (it - 1)->last ? it - 1 : nullptr;
}

} // namespace

int rune_width(uint32_t rune) {
    if (rune == WIDE_CONTINUATION) return 0;
    if (is_control_rune(rune)) return 0;
    const Width_Range* range = width_range_of(rune);
    if (range == nullptr) return 1;
    return range->kind == Rune_Class::Wide ? 2 : 0;
}

bool is_combining_mark(uint32_t rune) {
    const Width_Range* range = width_range_of(rune);
    return range != nullptr && range->kind == Rune_Class::Mark;
}
