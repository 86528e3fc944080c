/*
 * Parses inline field markup, "<spec`data>", into a Field span whose text is the bracketed or box
 * form shown on the page. The spec before the backtick is split on '|' into flags, name, value and
 * a checked mark. The flags choose radio, checkbox or masked text and give the width, read as a
 * number with an optional sign, base prefix and underscores. parse_field then picks the label and
 * value from spec and data by field kind and renders them through field_display_text.
 */
#include "micron/markup.h"

#include "micron/text.h"
#include "micron/width.h"

#include <algorithm>

namespace {

// Letters give 10 to 35 in either case; 99 marks a non-digit and is above every base, so the
// caller's d >= base test rejects it.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The base named by the letter after a leading '0', so "0x1F" is read in base 16 and "0z10" in
// base 12; 0 means there is no prefix.
int prefix_base(char c) {
    switch (c) {
    case 'b': return 2;
    case 'o': return 8;
    case 'd': return 10;
    case 'z': return 12;
    case 'x': return 16;
    default: return 0;
    }
}

struct Field_Spec {
    Field_Kind kind = Field_Kind::Text;
    std::string_view name;
    std::string_view value;
    int64_t width = FIELD_DEFAULT_WIDTH;
    bool masked = false;
    bool checked = false;
};

// "flags|name|value|*", or a bare name.
Field_Spec read_field_spec(std::string_view spec) {
    Field_Spec f;
    Byte_Cut cut;
    // With no '|' the whole spec is the name and the field keeps its defaults: text kind and
    // default width.
    if (!cut_at_byte(spec, '|', cut)) {
        f.name = spec;
        return f;
    }
    std::string_view flags = cut.before;
    cut_at_byte(cut.after, '|', cut);
    f.name = cut.before;
    cut_at_byte(cut.after, '|', cut);
    f.value = cut.before;
    f.checked = cut.after == "*";

    char marker = 0;
    // The first marker tested wins, '^' over '?' over '!', so flags "^?" make a radio; only that
    // marker is stripped before the rest is read as the width.
    if (flags.find('^') != std::string_view::npos) {
        f.kind = Field_Kind::Radio, marker = '^';
    } else if (flags.find('?') != std::string_view::npos) {
        f.kind = Field_Kind::Checkbox, marker = '?';
    } else if (flags.find('!') != std::string_view::npos) {
        f.masked = true, marker = '!';
    }
    f.width = field_width_from_text(marker ? strip_byte(flags, marker) : std::string(flags));
    return f;
}

} // namespace

// Empty text, a '-' sign, a digit outside the base, no digits or a zero value all give the default
// width: "-5" and "0" fall back, while "0x10" gives 16.
int64_t field_width_from_text(std::string_view text) {
    if (text.empty()) return FIELD_DEFAULT_WIDTH;
    bool negative = false;
    // A sign counts only with something after it, so a lone "-" is read as a digit and rejected.
    if (text.size() >= 2 && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The prefix needs at least one byte after it: "0x" alone stays base 10, where 'x' reads as 33
    // and fails.
    if (text.size() >= 3 && text[0] == '0' && prefix_base(text[1]) != 0) {
        base = prefix_base(text[1]);
        text.remove_prefix(2);
    }
    // The magnitude saturates just above the largest width, so any number of
    // digits reads without wrapping around.
    int64_t magnitude = 0;
    bool any_digit = false;
    for (char c : text) {
        // Underscores may group digits anywhere, so "1_0" reads as 10.
        if (c == '_') continue;
        int d = digit_value(c);
        if (d >= base) return FIELD_DEFAULT_WIDTH;
        magnitude = std::min<int64_t>(magnitude * base + d, FIELD_MAX_WIDTH + 1);
        any_digit = true;
    }
    if (!any_digit || negative || magnitude <= 0) return FIELD_DEFAULT_WIDTH;
    return std::min<int64_t>(magnitude, FIELD_MAX_WIDTH);
}

std::string field_display_text(Field_Kind kind, std::string_view label, std::string_view value,
                               int64_t width, bool masked, bool checked) {
    // A width below 1 is raised to 1, so a masked value shows at least one star.
    if (width < 1) width = 1;
    std::string out;
    switch (kind) {
    case Field_Kind::None:
    case Field_Kind::Text: {
        std::string stars;
        std::string_view content = value;
        if (masked) {
            // One star per column of the value, capped by the width and never zero; an empty value
            // still shows one star, and a 10-column value at width 6 gives six stars.
            int64_t count =
                value.empty() ? 1 : std::max<int64_t>(std::min(width, micron_text_width(value)), 1);
            stars.assign(static_cast<std::size_t>(count), '*');
            content = stars;
        }
        content = micron_truncate_to_width(content, width);
        out.reserve(label.size() + content.size() + 8);
        out.push_back('[');
        // An empty label shows as "field", as in "[field=abc]".
        out += label.empty() ? std::string_view("field") : label;
        out.push_back('=');
        out += content;
        out.push_back(']');
        return out;
    }
    case Field_Kind::Checkbox:
    case Field_Kind::Radio:
        out = checked ? "[x] " : "[ ] ";
        out += label.empty() ? value : label;
        return out;
    }
    return out;
}

Markup_Result parse_field(std::string_view text, std::size_t index, const Style& style) {
    Markup_Scan scan = markup_scan_init(text);
    return parse_field(text, index, style, scan);
}

Markup_Result parse_field(std::string_view text, std::size_t index, const Style& style,
                          Markup_Scan& scan) {
    Markup_Result result;
    // A '<' with no backtick after it, or no '>' after that backtick, returns the default result.
    if (index >= text.size() || text[index] != '<') return result;
    // The first backtick after '<' ends the spec and the first '>' after it ends the data, so a
    // '>' inside the spec does not close the field.
    std::size_t tick = byte_finder_next(scan.backtick, index + 1);
    if (tick == std::string_view::npos) return result;
    std::size_t close = byte_finder_next(scan.angle, tick + 1);
    if (close == std::string_view::npos) return result;
    std::string_view spec = text.substr(index + 1, tick - index - 1);
    std::string_view data = text.substr(tick + 1, close - tick - 1);

    Field_Spec f = read_field_spec(spec);
    Span_Field& field = result.span.field;
    field.kind = f.kind;
    field.name.assign(f.name);
    // A text field takes the data as its value and the name as its label, each falling back to the
    // other: "<`bob>" gives value and label "bob". Boxes take the spec value first and the data as
    // the label.
    if (f.kind == Field_Kind::Text) {
        field.value.assign(data.empty() ? f.value : data);
        field.label.assign(f.name.empty() ? data : f.name);
    } else {
        field.value.assign(f.value.empty() ? data : f.value);
        field.label.assign(data.empty() ? f.name : data);
    }
    field.width = f.width;
    field.masked = f.masked;
    field.checked = f.checked;

    Span& span = result.span;
    span.kind = Span_Kind::Field;
    span.text = sanitize_text_runes(field_display_text(field.kind, field.label, field.value,
                                                       field.width, field.masked, field.checked));
    span.style = clone_style(style);
    result.ok = true;
    // The count runs from '<' through '>': "<`ab>" at index 0, with '>' at 4, consumes 5 bytes.
    result.consumed = close - index + 1;
    return result;
}
