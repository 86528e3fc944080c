/*
 * Reads and writes UTF-8 over texts that may hold any byte. utf8_decode is the one decoder, and
 * the backward search, the cut and the rune count all build on it, so a byte it rejects is treated
 * as a one-byte rune everywhere.
 */
#include "ui/utf8.h"

namespace {

bool is_continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

Utf8_Rune utf8_decode(std::string_view text) {
    if (text.empty()) return {REPLACEMENT_RUNE, 0};
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    uint32_t rune;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        need = 2, rune = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3, rune = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4, rune = b0 & 0x07, min = 0x10000;
    } else {
        return {REPLACEMENT_RUNE, 1};
    }
    // A sequence cut short by the text's end reads as one bad byte, so the next call resumes at
    // the following byte.
    if (text.size() < need) return {REPLACEMENT_RUNE, 1};
    for (std::size_t i = 1; i < need; i++) {
        if (!is_continuation(byte(i))) return {REPLACEMENT_RUNE, 1};
        rune = (rune << 6) | (byte(i) & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below 0x80, and reads as U+FFFD with length
    // 1.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF))
        return {REPLACEMENT_RUNE, 1};
    return {rune, need};
}

std::size_t utf8_last_rune_length(std::string_view text, std::size_t end) {
    if (end > text.size()) end = text.size();
    if (end == 0) return 0;
    // A rune is at most 4 bytes: try the start positions from nearest to farthest.
    for (std::size_t back = 1; back <= 4 && back <= end; back++) {
        std::size_t start = end - back;
        uint8_t lead = static_cast<uint8_t>(text[start]);
        if (is_continuation(lead)) continue;
        Utf8_Rune r = utf8_decode(text.substr(start, back));
        // The nearest non-continuation byte is the only candidate start. When its sequence does
        // not end exactly at end, the last byte is a stray and counts alone. Example: C3 A9 with
        // end 2 skips A9, decodes 2 bytes at C3 and returns 2.
        return r.length == back ? back : 1;
    }
    return 1;
}

std::size_t utf8_cut(std::string_view text, std::size_t bytes) {
    if (bytes >= text.size()) return text.size();
    // Only the rune that starts within 3 bytes before the cut can cross it.
    for (std::size_t back = 1; back <= 3 && back <= bytes; back++) {
        if (is_continuation(static_cast<uint8_t>(text[bytes - back]))) continue;
        const Utf8_Rune r = utf8_decode(text.substr(bytes - back));
        // decode sees the bytes past the cut, so a whole rune that crosses it is found: for 61 C3
        // A9 cut at 2, C3 decodes to 2 bytes > 1 and the cut moves back to 1.
        return r.length > back ? bytes - back : bytes;
    }
    return bytes;
}

void utf8_append(std::string& out, uint32_t rune) {
    if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = REPLACEMENT_RUNE;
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

std::size_t utf8_rune_count(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(utf8_decode(text).length);
        count++;
    }
    return count;
}
