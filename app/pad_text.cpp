#include "app/pad_text.h"

#include "ui/utf8.h"

std::string pad_runes(std::string_view text, std::size_t width, bool right_align) {
    const std::size_t runes = utf8_rune_count(text);
    const std::string fill(runes < width ? width - runes : 0, ' ');
    return right_align ? fill + std::string(text) : std::string(text) + fill;
}
