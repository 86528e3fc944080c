#include "micron/width.h"

#include "micron/utf8.h"

#include <algorithm>
#include <iterator>

namespace {

struct Wide_Range {
    char32_t first;
    char32_t last;
};

// East Asian Wide and Fullwidth code points from U+1100 up (Unicode 15),
// gaps of unassigned code points folded into their neighbours.
constexpr Wide_Range WIDE_RANGES[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},
    {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18D08}, {0x1AFF0, 0x1B2FB},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F265}, {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C},
    {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0},
    {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF8}, {0x20000, 0x3FFFD},
};

bool is_wide(char32_t rune) {
    auto it = std::upper_bound(std::begin(WIDE_RANGES), std::end(WIDE_RANGES), rune,
                               [](char32_t r, const Wide_Range& range) { return r < range.first; });
    if (it == std::begin(WIDE_RANGES)) return false;
    return rune <= std::prev(it)->last;
}

// The width of an ASCII byte, without decoding.
int ascii_width(uint8_t b) {
    return (b < 0x20 || b == 0x7F) ? 0 : 1;
}

} // namespace

int micron_rune_width(char32_t rune) {
    if (rune < 0x20 || rune == 0x7F || (rune >= 0x80 && rune <= 0x9F)) return 0;
    if (rune < 0x1100) return 1;
    if (rune == 0x200B || rune == 0x200C || rune == 0x200D || rune == 0x2060 || rune == 0xFEFF)
        return 0;
    return is_wide(rune) ? 2 : 1;
}

int64_t micron_text_width(std::string_view text) {
    int64_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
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
        if (w > 0 && width + w > n) return width > 0 ? i : i + length;
        width += w;
        i += length;
    }
    return word.size();
}
