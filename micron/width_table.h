// The generated table behind micron_rune_width, a copy of the toolkit's: every
// code point that does not take one column.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Micron_Rune_Class : uint8_t {
    Wide,   // two columns
    Mark,   // no column: drawn on the character before it
    Format, // no column, never drawn
};

struct Micron_Width_Range {
    char32_t first;
    char32_t last;
    Micron_Rune_Class kind;
};

// Sorted, disjoint, inclusive ranges.
extern const Micron_Width_Range MICRON_WIDTH_RANGES[];
extern const std::size_t MICRON_WIDTH_RANGE_COUNT;
