// Micron colour texts: three or six hexadecimal digits, "g" and a grey level,
// "default" (the painter's theme colour) or empty (none given).
#pragma once

#include <cstdint>
#include <string_view>

// Colours come back packed as red | green << 8 | blue << 16, the form in which
// the toolkit passes its Rgb between operations. Anything that is no colour,
// "default" and the empty text included, gives the fallback's low 24 bits.
uint32_t color_to_rgb(std::string_view color, uint32_t fallback);
// True for the hexadecimal forms and any three-byte text beginning with "g".
bool is_micron_color(std::string_view color);

bool is_hex_digit(char c);
bool is_hex3_color(std::string_view color);
bool is_hex6_color(std::string_view color);
// 0 to 15, and 0 for a byte that is no hexadecimal digit.
int hex_nibble(char c);
uint32_t hex3_to_rgb(std::string_view color);
uint32_t hex6_to_rgb(std::string_view color);
