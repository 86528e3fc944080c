/*
 * Filters pasted bytes in one pass: ASCII is handled byte by byte, and other sequences go through
 * utf8_decode and are kept only when they decode.
 */
#include "ui/paste_text.h"

#include "ui/utf8.h"

std::string paste_text_clean(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto b = static_cast<uint8_t>(raw[i]);
        if (b < 0x80) {
            i++;
            if (b == '\r') {
                out.push_back('\n');
                if (i < raw.size() && raw[i] == '\n') i++;
            } else if (b == '\n') {
                out.push_back('\n');
            } else if (b == '\t') {
                out.push_back(' ');
            } else if (b >= 0x20 && b != 0x7F) {
                out.push_back(static_cast<char>(b));
            }
            continue;
        }
        const Utf8_Rune r = utf8_decode(raw.substr(i));
        // A one-byte replacement marks an undecodable byte; a literal U+FFFD in the input is three
        // bytes long and is kept.
        const bool valid = !(r.rune == REPLACEMENT_RUNE && r.length == 1);
        // Runes U+0080 to U+009F are C1 controls and are skipped.
        if (valid && r.rune >= 0xA0) out.append(raw.substr(i, r.length));
        i += r.length;
    }
    return out;
}

std::string paste_text_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\n') out.push_back(c);
    return out;
}
