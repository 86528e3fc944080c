// Display width of Micron text in terminal columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// 0 for controls, combining marks and the invisible format characters, 2 for
// East Asian wide and fullwidth characters, 1 for everything else; the same
// widths as the toolkit's, from a copy of its generated table.
int micron_rune_width(char32_t rune);
int64_t micron_text_width(std::string_view text);
// The longest prefix (a view) that fits in n columns, with the zero-width runes
// that follow it; empty when n <= 0.
std::string_view micron_truncate_to_width(std::string_view text, int64_t n);
// Bytes of the word that fit in n columns, but at least one rune of positive
// width, even one wider than n; 0 when n <= 0 or the word is empty.
std::size_t fitting_prefix_len(std::string_view word, int64_t n);
