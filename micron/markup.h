// Link and form-field markup inside an inline line: a backtick, then
// "[label`target`fields]" for a link or "<spec`data>" for a field.
#pragma once

#include "micron/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The next occurrence of one byte at or after a position. Queries from a
// position that only moves forward reuse the last answer, so the markup
// searches of one line stay linear however many openers fail.
struct Byte_Finder {
    std::string_view text;
    char byte = 0;
    std::size_t searched_from = 0;
    std::size_t found = std::string_view::npos;
    bool searched = false;
};

std::size_t byte_finder_next(Byte_Finder& finder, std::size_t from);

// The closers of one line, shared by every link and field read in it.
struct Markup_Scan {
    Byte_Finder bracket;
    Byte_Finder angle;
    Byte_Finder backtick;
};

Markup_Scan markup_scan_init(std::string_view line);

struct Markup_Result {
    bool ok = false;
    // From the opening "[" or "<" to the closing "]" or ">" inclusive; 0 on failure.
    std::size_t consumed = 0;
    Span span;
};

// `index` is at the "[". The span takes a copy of the style.
Markup_Result parse_link(std::string_view text, std::size_t index, const Style& style,
                         Markup_Scan& scan);
Markup_Result parse_link(std::string_view text, std::size_t index, const Style& style);
// `index` is at the "<".
Markup_Result parse_field(std::string_view text, std::size_t index, const Style& style,
                          Markup_Scan& scan);
Markup_Result parse_field(std::string_view text, std::size_t index, const Style& style);

constexpr int64_t FIELD_DEFAULT_WIDTH = 24;
constexpr int64_t FIELD_MAX_WIDTH = 256;

// The width part of a field's flags: a whole integer (sign, base prefix and
// underscores allowed) above 0 gives itself, at most 256; anything else 24.
// Too large for 64 bits it still reads as above 256 when positive.
int64_t field_width_from_text(std::string_view text);

// "[label=content]" for a text field, content masked and cut to the width;
// "[x] label" or "[ ] label" for a checkbox or radio button.
std::string field_display_text(Field_Kind kind, std::string_view label, std::string_view value,
                               int64_t width, bool masked, bool checked);
