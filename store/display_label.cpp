#include "store/display_label.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one rune at the start of text; an invalid sequence gives U+FFFD for its
// first byte only, so the caller advances by one byte.
char32_t utf8_next(std::string_view text, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t b0 = byte(0);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t rune;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, rune = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, rune = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, rune = b0 & 0x07, min = 0x10000;
    } else {
        return REPLACEMENT;
    }
    if (text.size() < need + 1) return REPLACEMENT;
    for (std::size_t i = 1; i <= need; i++) {
        uint8_t b = byte(i);
        if ((b & 0xC0) != 0x80) return REPLACEMENT;
        rune = (rune << 6) | (b & 0x3F);
    }
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return REPLACEMENT;
    length = need + 1;
    return rune;
}

void utf8_append(std::string& out, char32_t rune) {
    if (rune < 0x80) {
        out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else if (rune < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
    }
}

// Embeddings, overrides, isolates and the direction marks: a name holding one could
// reorder what follows it on the same line. The screen never draws them either.
bool is_bidi_control(char32_t rune) {
    return (rune >= 0x202A && rune <= 0x202E) || (rune >= 0x2066 && rune <= 0x2069) ||
           rune == 0x200E || rune == 0x200F || rune == 0x061C;
}

// C0, DEL and C1, and the line and paragraph separators, which some terminals
// take as line breaks.
bool is_control(char32_t rune) {
    return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F) || rune == 0x2028 || rune == 0x2029;
}

} // namespace

std::string sanitize_display_label(std::string_view text) {
    return sanitize_display_text(text, DISPLAY_LABEL_MAX_RUNES);
}

std::string sanitize_display_text(std::string_view text, std::size_t max_runes) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size() < 256 ? text.size() : 256);
    std::size_t runes = 0;
    while (!text.empty() && runes < max_runes) {
        std::size_t length;
        char32_t rune = utf8_next(text, length);
        text.remove_prefix(length);
        if (is_bidi_control(rune)) continue;
        if (is_control(rune)) rune = ' ';
        utf8_append(out, rune);
        runes++;
    }
    return out;
}

std::string hops_label(uint8_t hops, bool known) {
    if (!known || hops == 0) return "hops=?";
    return "hops=" + std::to_string(hops);
}
