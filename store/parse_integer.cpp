/*
 * Parses integer text into an int64_t. It takes an optional sign, an optional base prefix and
 * underscores between digits. A value that would leave the int64_t range is refused, never
 * wrapped.
 */
#include "store/parse_integer.h"

#include <limits>

// Letters count as 10 to 35 in either case. Any other byte gives 99, which is at least every base,
// so the caller rejects it with one comparison.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

static int prefix_base(char c) {
    switch (c) {
    case 'b': return 2;
    case 'o': return 8;
    case 'd': return 10;
    case 'z': return 12;
    case 'x': return 16;
    default: return 0;
    }
}

std::optional<int64_t> parse_integer(std::string_view text) {
    bool negative = false;
    // A sign is taken only when something follows it, so a lone "-" stays in the text and fails as
    // a digit.
    if (text.size() >= 2 && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A prefix is taken only when at least one byte follows it, so "0x" alone stays in base 10 and
    // fails on the "x".
    if (text.size() >= 3 && text[0] == '0' && prefix_base(text[1]) != 0) {
        base = prefix_base(text[1]);
        text.remove_prefix(2);
    }

    // Accumulate the magnitude unsigned so that the most negative value,
    // whose magnitude is one more than the largest positive one, still fits.
    const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                    : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    bool any_digit = false;
    for (char c : text) {
        if (c == '_') continue;
        int d = digit_value(c);
        if (d >= base) return std::nullopt;
        // This checks magnitude*base+d <= limit before computing it. In base 10 with the positive
        // limit, magnitude 922337203685477580 and d 8 exceed (limit-8)/10 = 922337203685477579 and
        // are refused, while d 7 passes and gives the maximum.
        if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return std::nullopt;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        any_digit = true;
    }
    if (!any_digit) return std::nullopt;
    if (!negative) return static_cast<int64_t>(magnitude);
    // A magnitude of 2^63 cannot be negated as an int64_t, so the minimum is returned directly.
    if (magnitude == limit) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}
