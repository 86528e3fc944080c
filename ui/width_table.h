// The generated table behind rune_width: every code point that does not take
// one column.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Rune_Class : uint8_t {
    Wide,   // two columns
    Mark,   // no column: drawn on the character before it
    Format, // no column, never drawn
};

struct Width_Range {
    uint32_t first;
    uint32_t last;
    Rune_Class kind;
};

// Sorted, disjoint, inclusive ranges.
extern const Width_Range WIDTH_RANGES[];
extern const std::size_t WIDTH_RANGE_COUNT;
