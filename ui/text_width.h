// Measuring and cutting UTF-8 text by display columns, as the drawing
// operations lay it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/cell_buffer.h"
#include "ui/utf8.h"

// The next rune of a text to draw or measure. A continuation rune written in the
// text reads as U+FFFD: only a wide character drawn into a buffer makes one.
Utf8_Rune text_next_rune(std::string_view text);
// Columns the rune takes when drawn: control characters show as one blank,
// zero-width runes take none, the rest take rune_width.
int drawn_rune_width(uint32_t rune);

// Sum of the drawn widths of the runes.
int64_t text_width(std::string_view text);
// The longest prefix whose width does not pass `columns` (empty when columns
// <= 0); zero-width runes before the cut stay with it. A view into text.
std::string_view text_truncate_to_width(std::string_view text, int64_t columns);
// The byte length of that prefix.
std::size_t prefix_bytes_for_width(std::string_view text, int64_t columns);
// The text as lines of at most `columns` columns, each a view into it: a line
// breaks at its last blank when it has one (the blanks at the break start no
// line), else inside the word; a rune wider than the lines gets one alone.
// An empty text, or columns < 1, gives one line.
std::vector<std::string_view> text_wrap_to_width(std::string_view text, int64_t columns);
