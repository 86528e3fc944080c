// Small text services shared by every piece of the Micron parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Spaces, TABs and carriage returns.
inline bool is_trim_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the text begins with `lower`, a lower-case text, in any ASCII case.
bool starts_with_ascii_lower(std::string_view text, std::string_view lower);

// A view of the text without spaces, TABs and carriage returns at both ends.
std::string_view trim_blanks(std::string_view text);

struct Byte_Cut {
    std::string_view before;
    std::string_view after;
};

// Splits at the first `byte`; false, with the whole text before, when it is absent.
bool cut_at_byte(std::string_view text, char byte, Byte_Cut& out);

// Control characters (C0, DEL, C1) out, a TAB as one space. A text without
// any is copied byte for byte; otherwise invalid bytes become U+FFFD.
std::string sanitize_text_runes(std::string_view text);

// The text without any occurrence of `byte`.
std::string strip_byte(std::string_view text, char byte);

// The first `limit` bytes when the limit is positive and the text longer, less
// the start of a character the limit would split.
std::string_view cut_to_limit(std::string_view text, int64_t limit);
