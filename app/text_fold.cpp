#include "app/text_fold.h"

#include <cstring>

#include "ui/utf8.h"

namespace {

// Pairs of an upper-case rune at an even (or odd) code point followed by its
// lower-case form.
bool in_alternating(uint32_t rune, uint32_t first, uint32_t last) {
    return rune >= first && rune <= last && ((rune - first) % 2) == 0;
}

bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The ASCII case of the search, which is nearly every message: candidates
// come from memchr on both cases of the needle's first byte.
bool ascii_contains_fold(std::string_view text, std::string_view needle) {
    const std::size_t m = needle.size();
    if (m > text.size()) return false;
    const char first = needle[0];
    const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
    const char* data = text.data();
    const std::size_t last = text.size() - m;
    for (const char want : {first, upper}) {
        std::size_t at = 0;
        while (at <= last) {
            const void* hit = std::memchr(data + at, want, last - at + 1);
            if (hit == nullptr) break;
            const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
            std::size_t k = 1;
            while (k < m && ascii_lower(data[i + k]) == needle[k]) ++k;
            if (k == m) return true;
            at = i + 1;
        }
        if (upper == first) break;
    }
    return false;
}

} // namespace

uint32_t rune_to_lower(uint32_t r) {
    if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
    if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
    if (r < 0x100) return r;
    if (r <= 0x17F) {
        if (r == 0x130) return 'i';
        if (r == 0x178) return 0xFF;
        if (in_alternating(r, 0x100, 0x12E) || in_alternating(r, 0x132, 0x136) ||
            in_alternating(r, 0x14A, 0x176))
            return r + 1;
        if (in_alternating(r, 0x139, 0x147) || in_alternating(r, 0x179, 0x17D)) return r + 1;
        return r;
    }
    if (in_alternating(r, 0x1A0, 0x1A4) || in_alternating(r, 0x1DE, 0x1EE) ||
        in_alternating(r, 0x1F8, 0x21E) || in_alternating(r, 0x222, 0x232))
        return r + 1;
    if (in_alternating(r, 0x1CD, 0x1DB)) return r + 1;
    if (r == 0x386) return 0x3AC;
    if (r >= 0x388 && r <= 0x38A) return r + 37;
    if (r == 0x38C) return 0x3CC;
    if (r == 0x38E || r == 0x38F) return r + 63;
    if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
    if (in_alternating(r, 0x3D8, 0x3EE)) return r + 1;
    if (r >= 0x400 && r <= 0x40F) return r + 80;
    if (r >= 0x410 && r <= 0x42F) return r + 32;
    if (in_alternating(r, 0x460, 0x480) || in_alternating(r, 0x48A, 0x4BE) ||
        in_alternating(r, 0x4D0, 0x52E))
        return r + 1;
    if (r == 0x4C0) return 0x4CF;
    if (in_alternating(r, 0x4C1, 0x4CD)) return r + 1;
    if (r >= 0x531 && r <= 0x556) return r + 48;
    if ((r >= 0x10A0 && r <= 0x10C5) || r == 0x10C7 || r == 0x10CD) return r + 7264;
    if (in_alternating(r, 0x1E00, 0x1E94) || in_alternating(r, 0x1EA0, 0x1EFE)) return r + 1;
    if (r == 0x1E9E) return 0xDF;
    if (r == 0x212A) return 'k';
    if (r == 0x212B) return 0xE5;
    if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;
    return r;
}

std::string fold_lower(std::string_view text) {
    std::string out;
    fold_lower_into(out, text);
    return out;
}

void fold_lower_into(std::string& out, std::string_view text) {
    out.clear();
    out.reserve(text.size());
    while (!text.empty()) {
        const unsigned char byte = static_cast<unsigned char>(text[0]);
        if (byte < 0x80) {
            out.push_back(ascii_lower(text[0]));
            text.remove_prefix(1);
            continue;
        }
        const Utf8_Rune decoded = utf8_decode(text);
        // A byte that starts no rune reads as U+FFFD of length 1; a real
        // U+FFFD takes three.
        if (decoded.rune == REPLACEMENT_RUNE && decoded.length == 1)
            out.push_back(text[0]);
        else
            utf8_append(out, rune_to_lower(decoded.rune));
        text.remove_prefix(decoded.length);
    }
}

bool contains_fold(std::string_view text, std::string_view needle) {
    if (text.empty()) return false;
    if (needle.empty()) return true;
    // An ASCII needle can only meet ASCII letters of the text, whose lower
    // case is a byte away; the text is read in place. Only U+0130 (lead byte
    // 0xC4) and the Kelvin sign (lead byte 0xE2) lower-case into ASCII, to
    // "i" and "k": a needle holding either letter in a text holding either
    // byte takes the full way.
    if (is_ascii(needle)) {
        const bool may_fold_into = needle.find_first_of("ik") != std::string_view::npos &&
                                   (std::memchr(text.data(), 0xC4, text.size()) != nullptr ||
                                    std::memchr(text.data(), 0xE2, text.size()) != nullptr);
        if (!may_fold_into) return ascii_contains_fold(text, needle);
    }
    thread_local std::string folded;
    fold_lower_into(folded, text);
    return folded.find(needle) != std::string::npos;
}
