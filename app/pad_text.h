// Padding for "%-Ns" and "%Ns" columns, the width counted in display columns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text with blanks after it (or before it, right-aligned) up to `width`
// columns; a wider text is returned whole.
std::string pad_columns(std::string_view text, std::size_t width, bool right_align = false);
