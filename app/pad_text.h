// Padding for "%-Ns" and "%Ns" columns, the width counted in runes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text with blanks after it (or before it, right-aligned) up to `width`
// runes; a longer text is returned whole.
std::string pad_runes(std::string_view text, std::size_t width, bool right_align = false);
