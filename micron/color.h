// Micron colour texts: three or six hexadecimal digits, "g" and a grey level,
// "default" (the painter's theme colour) or empty (none given).
#pragma once

#include <cstdint>
#include <string_view>

// A colour as red | green << 8 | blue << 16.
using Rgb = uint32_t;

// Anything that is no colour, "default" and the empty text included, gives the
// fallback's low 24 bits.
Rgb color_to_rgb(std::string_view color, Rgb fallback);
// True for the hexadecimal forms and any three-byte text beginning with "g".
bool is_micron_color(std::string_view color);

bool is_hex_digit(char c);
bool is_hex3_color(std::string_view color);
bool is_hex6_color(std::string_view color);
// 0 to 15, and 0 for a byte that is no hexadecimal digit.
int hex_nibble(char c);
Rgb hex3_to_rgb(std::string_view color);
Rgb hex6_to_rgb(std::string_view color);
