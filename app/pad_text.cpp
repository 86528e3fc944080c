/*
 * Pads a text with blanks up to a width counted in display columns, after the text or, when
 * right-aligned, before it.
 */
#include "app/pad_text.h"

#include "ui/text_width.h"

std::string pad_columns(std::string_view text, std::size_t width, bool right_align) {
    const auto columns = static_cast<std::size_t>(text_width(text));
    const std::string fill(columns < width ? width - columns : 0, ' ');
    return right_align ? fill + std::string(text) : std::string(text) + fill;
}
