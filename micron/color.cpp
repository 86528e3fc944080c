/*
 * Turns micron colour texts into RGB packed as red | green << 8 | blue << 16. color_to_rgb checks
 * the form with is_micron_color, then reads a grey level, three hex digits or six hex digits.
 * Anything else gives the fallback's low 24 bits.
 */
#include "micron/color.h"

#include "lxmf/hex.h"

#include <algorithm>

namespace {

uint32_t pack(uint32_t r, uint32_t g, uint32_t b) {
    // Red takes the low byte, green the next and blue the third.
    return r | g << 8 | b << 16;
}

// "g" and two characters read as a whole decimal integer (sign allowed,
// underscores skipped); 50 when they are none, or negative.
int grey_level(std::string_view digits) {
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int value = 0;
    bool any = false;
    for (char c : digits) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return 50;
        value = value * 10 + (c - '0');
        any = true;
    }
    // "-0" gives 0, while "-5" and digits with no number among them give 50.
    if (!any || (negative && value > 0)) return 50;
    return value;
}

} // namespace

bool is_hex_digit(char c) {
    return hex_digit_value(c) >= 0;
}

int hex_nibble(char c) {
    return std::max(hex_digit_value(c), 0);
}

bool is_hex3_color(std::string_view color) {
    return color.size() == 3 && std::all_of(color.begin(), color.end(), is_hex_digit);
}

bool is_hex6_color(std::string_view color) {
    return color.size() == 6 && std::all_of(color.begin(), color.end(), is_hex_digit);
}

uint32_t hex3_to_rgb(std::string_view color) {
    // Multiplying by 17 repeats the nibble in both halves of the byte, so "f0a" gives red 255,
    // green 0 and blue 170.
    return pack(hex_nibble(color[0]) * 17, hex_nibble(color[1]) * 17, hex_nibble(color[2]) * 17);
}

uint32_t hex6_to_rgb(std::string_view color) {
    auto pair = [&](int i) {
        // The first digit of each pair is the high nibble, so "ff8000" gives 255, 128 and 0.
        return static_cast<uint32_t>(hex_nibble(color[i]) * 16 + hex_nibble(color[i + 1]));
    };
    return pack(pair(0), pair(2), pair(4));
}

bool is_micron_color(std::string_view color) {
    if (color.size() == 3 && color[0] == 'g') return true;
    return is_hex3_color(color) || is_hex6_color(color);
}

uint32_t color_to_rgb(std::string_view color, uint32_t fallback) {
    if (!is_micron_color(color)) return fallback & 0xFFFFFF;
    if (color[0] == 'g') {
        // The level is read as a percentage: "g50" gives 50 × 255 / 100 = 127 in each channel, and
        // "g99" gives 252.
        uint32_t v = static_cast<uint32_t>(grey_level(color.substr(1)) * 255 / 100);
        return pack(v, v, v);
    }
    if (color.size() == 3) return hex3_to_rgb(color);
    return hex6_to_rgb(color);
}
