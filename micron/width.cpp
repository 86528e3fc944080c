/*
 * Measures Micron text in terminal columns and finds the prefixes that fit a column count.
 * micron_rune_width returns 0 for controls and otherwise searches the sorted range table.
 * micron_text_width adds widths, skipping decoding for ASCII. micron_truncate_to_width and
 * fitting_prefix_len walk rune by rune, adding widths until the next rune of positive width would
 * overflow.
 */
#include "micron/width.h"

#include "micron/utf8.h"
#include "micron/width_table.h"

#include <algorithm>

namespace {

// The table's range holding the rune, or null for a rune of one column.
const Micron_Width_Range* width_range_of(char32_t rune) {
    if (rune < MICRON_WIDTH_RANGES[0].first) return nullptr;
    const Micron_Width_Range* end = MICRON_WIDTH_RANGES + MICRON_WIDTH_RANGE_COUNT;
    // upper_bound finds the first range starting after the rune; only the range before it can hold
    // the rune, and it does when the rune is no later than its `last`.
    const Micron_Width_Range* it =
        std::upper_bound(MICRON_WIDTH_RANGES, end, rune,
                         [](char32_t r, const Micron_Width_Range& range) { return r < range.first; });
    return it != MICRON_WIDTH_RANGES && rune <= (it - 1)->last ? it - 1 : nullptr;
}

// The width of an ASCII byte, without decoding.
int ascii_width(uint8_t b) {
    return (b < 0x20 || b == 0x7F) ? 0 : 1;
}

} // namespace

int micron_rune_width(char32_t rune) {
    // C0, DEL and C1 take no column before the table is consulted.
    if (rune < 0x20 || rune == 0x7F || (rune >= 0x80 && rune <= 0x9F)) return 0;
    const Micron_Width_Range* range = width_range_of(rune);
    if (range == nullptr) return 1;
    // Mark and Format both take no column.
    return range->kind == Micron_Rune_Class::Wide ? 2 : 0;
}

int64_t micron_text_width(std::string_view text) {
    int64_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            // These are the same widths micron_rune_width gives for ASCII bytes.
            width += ascii_width(b);
            i++;
            continue;
        }
        std::size_t length;
        width += micron_rune_width(micron_decode_rune(text, i, length));
        i += length;
    }
    return width;
}

std::string_view micron_truncate_to_width(std::string_view text, int64_t n) {
    if (n <= 0) return {};
    int64_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        int w = micron_rune_width(micron_decode_rune(text, i, length));
        // Zero-width runes never stop the walk, so marks after the last fitting character stay in
        // the prefix.
        if (w > 0 && width + w > n) return text.substr(0, i);
        width += w;
        i += length;
    }
    return text;
}

std::size_t fitting_prefix_len(std::string_view word, int64_t n) {
    if (n <= 0 || word.empty()) return 0;
    int64_t width = 0;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t length;
        int w = micron_rune_width(micron_decode_rune(word, i, length));
        // With the word "漢字" (two columns each): for n=1 the first rune already overflows at width
        // 0, so its 3 bytes are returned anyway; for n=3 the second overflows after width 2,
        // giving 3 bytes.
        if (w > 0 && width + w > n) return width > 0 ? i : i + length;
        width += w;
        i += length;
    }
    return word.size();
}
