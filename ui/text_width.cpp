/*
 * Measures and cuts UTF-8 text by drawn columns: each function reads runes through text_next_rune
 * and sizes them with drawn_rune_width, so a width measured here matches what drawing the same
 * text takes.
 */
#include "ui/text_width.h"

Utf8_Rune text_next_rune(std::string_view text) {
    Utf8_Rune r = utf8_decode(text);
    if (r.rune == WIDE_CONTINUATION) r.rune = REPLACEMENT_RUNE;
    return r;
}

int drawn_rune_width(uint32_t rune) {
    int w = rune_width(rune);
    // A control rune gets one column, as it is drawn as a blank; any other rune of zero or
    // negative width takes none.
    if (w <= 0) return is_control_rune(rune) ? 1 : 0;
    return w;
}

int64_t text_width(std::string_view text) {
    int64_t width = 0;
    while (!text.empty()) {
        Utf8_Rune r = text_next_rune(text);
        width += drawn_rune_width(r.rune);
        text.remove_prefix(r.length);
    }
    return width;
}

std::size_t prefix_bytes_for_width(std::string_view text, int64_t columns) {
    if (columns <= 0) return 0;
    int64_t used = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        Utf8_Rune r = text_next_rune(text.substr(offset));
        int w = drawn_rune_width(r.rune);
        // Written as used > columns - w so that used + w is never formed, and zero-width runes
        // skip the test and stay with the prefix. Example: columns 3, used 2, a rune of width 2
        // gives 2 > 1, so the cut falls before it.
        if (w > 0 && used > columns - w) return offset;
        used += w;
        offset += r.length;
    }
    return offset;
}

std::string_view text_truncate_to_width(std::string_view text, int64_t columns) {
    return text.substr(0, prefix_bytes_for_width(text, columns));
}

std::vector<std::string_view> text_wrap_to_width(std::string_view text, int64_t columns) {
    if (columns < 1 || text.empty()) return {text};
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t cut = prefix_bytes_for_width(text, columns);
        if (cut < text.size()) {
            const std::size_t blank = text.substr(0, cut + 1).rfind(' ');
            if (blank != std::string_view::npos && blank > 0) cut = blank;
        }
        // A first rune wider than the columns gives a cut of 0; taking that one rune alone keeps
        // the loop moving.
        if (cut == 0) cut = text_next_rune(text).length;
        lines.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    return lines;
}
