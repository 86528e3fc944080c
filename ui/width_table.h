// The table of double-width code points behind rune_width.
#pragma once

#include <cstddef>
#include <cstdint>

struct Width_Range {
    uint32_t first;
    uint32_t last;
};

// Sorted, disjoint, inclusive ranges of code points that take two columns.
extern const Width_Range WIDE_RANGES[];
extern const std::size_t WIDE_RANGE_COUNT;
