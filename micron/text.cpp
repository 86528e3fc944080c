/*
 * Trims, splits, strips and length-limits byte texts, tests a case-blind prefix and removes
 * control characters. The view-returning functions point into the caller's text, so their results
 * live only as long as it does, while sanitize_text_runes and strip_byte build new strings.
 * sanitize_text_runes first scans the raw bytes with has_control and decodes runes with the UTF-8
 * helpers only when that scan finds a control.
 */
#include "micron/text.h"

#include "micron/utf8.h"

bool starts_with_ascii_lower(std::string_view text, std::string_view lower) {
    // A text shorter than the prefix cannot hold it, and this check also keeps text[i] in range in
    // the loop below.
    if (text.size() < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); i++)
        if (ascii_lower(text[i]) != lower[i]) return false;
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_trim_blank(text[begin])) begin++;
    while (end > begin && is_trim_blank(text[end - 1])) end--;
    // A text made only of blanks leaves begin equal to end, giving an empty view.
    return text.substr(begin, end - begin);
}

bool cut_at_byte(std::string_view text, char byte, Byte_Cut& out) {
    std::size_t at = text.find(byte);
    if (at == std::string_view::npos) {
        // When the byte is absent, `after` is an empty view, so callers may read both halves
        // whatever the result.
        out = {text, {}};
        return false;
    }
    // The byte itself belongs to neither half: "a=b=c" cut at '=' gives "a" and "b=c".
    out = {text.substr(0, at), text.substr(at + 1)};
    return true;
}

namespace {

// C0 and DEL as single bytes; C1 as its two-byte encoding. A lone byte from
// 0x80 to 0x9F is invalid UTF-8, reads as U+FFFD and is no control.
bool has_control(std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; i++) {
        auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // A 0xC2 as the last byte has no second byte and is not counted as a control.
        if (b == 0xC2 && i + 1 < n) {
            auto c = static_cast<uint8_t>(text[i + 1]);
            if (c >= 0x80 && c <= 0x9F) return true;
        }
    }
    return false;
}

bool is_control_rune(char32_t r) {
    return r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F);
}

} // namespace

std::string sanitize_text_runes(std::string_view text) {
    // This path returns the bytes unchanged, invalid sequences included; only a text holding a
    // control is decoded, and there invalid bytes turn into U+FFFD.
    if (!has_control(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        char32_t r = micron_decode_rune(text, i, length);
        i += length;
        // TAB (0x09) is itself a control, so it must be tested before is_control_rune would drop
        // it.
        if (r == '\t') {
            out.push_back(' ');
        } else if (!is_control_rune(r)) {
            micron_append_rune(out, r);
        }
    }
    return out;
}

std::string strip_byte(std::string_view text, char byte) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != byte) out.push_back(c);
    return out;
}

std::string_view cut_to_limit(std::string_view text, int64_t limit) {
    if (limit > 0 && text.size() > static_cast<uint64_t>(limit))
        return text.substr(0, micron_rune_boundary(text, static_cast<std::size_t>(limit)));
    return text;
}
