/*
 * Decodes and encodes UTF-8 runes and finds cut positions that do not split one.
 * micron_decode_rune never fails: a bad or short sequence reads as one byte of U+FFFD, so loops
 * that add its length always advance. micron_rune_boundary uses the decoder to test whether the
 * sequence before a cut reaches past it.
 */
#include "micron/utf8.h"

#include <cstdint>

char32_t micron_decode_rune(std::string_view text, std::size_t at, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
    uint8_t b0 = byte(0);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t rune;
    char32_t min;
    // C0 and C1 could only encode values below 0x80, and F5 to FF lie beyond Unicode; these and
    // lone continuation bytes (80 to BF) fall to the error branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, rune = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, rune = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, rune = b0 & 0x07, min = 0x10000;
    } else {
        return RUNE_ERROR;
    }
    // Too few bytes remain, so a cut sequence reads as one error byte.
    if (text.size() - at < need + 1) return RUNE_ERROR;
    for (std::size_t i = 1; i <= need; i++) {
        uint8_t b = byte(i);
        // A non-continuation byte ends the sequence early; length stays 1, so the next byte is
        // read afresh.
        if ((b & 0xC0) != 0x80) return RUNE_ERROR;
        rune = (rune << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms (E0 80 80 decodes to 0, below 0x800); the other tests reject
    // values past U+10FFFF and surrogates.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return RUNE_ERROR;
    length = need + 1;
    return rune;
}

void micron_append_rune(std::string& out, char32_t rune) {
    // Values that cannot be encoded are written as U+FFFD, so the output stays valid UTF-8.
    if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = RUNE_ERROR;
    if (rune < 0x80) {
        out.push_back(static_cast<char>(rune));
    } else if (rune < 0x800) {
        // For example, U+00E9 gives C3 A9.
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

std::size_t micron_rune_boundary(std::string_view text, std::size_t cut) {
    if (cut >= text.size()) return text.size();
    // The sequence holding the byte before the cut starts at most 3 bytes back.
    for (std::size_t back = 1; back <= 3 && back <= cut; back++) {
        const std::size_t at = cut - back;
        // Continuation bytes are skipped until the lead byte of the sequence is found.
        if ((static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) continue;
        std::size_t length;
        micron_decode_rune(text, at, length);
        // "aé" cut at 2: the lead C3 at 1 has length 2, which ends past 2, so the cut moves to 1.
        // An invalid lead has length 1 and leaves the cut where it was.
        return at + length > cut ? at : cut;
    }
    // Three continuation bytes with no lead before them leave the cut unchanged.
    return cut;
}
