/*
 * Turns Micron page text into a Doc, one line at a time. parse_limited first reads the colour
 * directives to fix the page defaults, then gives each line to parse_line_into with one
 * Parse_State that carries colours, depth, literal mode and table rows across lines.
 * parse_line_into picks the line's kind by its first bytes, appends it through the append_ helpers
 * and says whether it counts as a shown line.
 */
#include "micron/parse.h"

#include "micron/color.h"
#include "micron/text.h"
#include "micron/url.h"
#include "micron/utf8.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr std::string_view DEFAULT_FG = "ddd";
constexpr std::string_view DEFAULT_BG = "default";
constexpr std::string_view TRUNCATED_TEXT = "[truncated: page too long]";
constexpr std::string_view TRUNCATED_FG = "888";
// Used only for reserving: max_lines is clamped to 1..64, so 2000 reserves 64 lines and 0 or less
// still reserves 1.
constexpr int64_t INITIAL_LINE_CAPACITY = 64;
constexpr int DIVIDER_RUNES = 64;
constexpr int HR_RUNES = 32;

struct Page_Directives {
    std::string_view fg;
    std::string_view bg;
};

// The "#!fg=" and "#!bg=" lines at the top of the page; the last of each
// whose value is 3 or 6 bytes long wins.
Page_Directives parse_page_directives(std::string_view text) {
    Page_Directives d;
    for (;;) {
        Byte_Cut cut;
        bool more = cut_at_byte(text, '\n', cut);
        std::string_view line = trim_blanks(cut.before);
        if (!line.empty()) {
            // Blank lines are passed over and the first other line not starting "#!" ends the
            // scan, so directives below page content are never read; parse_line_into later drops
            // the directive lines as "#" lines.
            if (!line.starts_with("#!")) break;
            std::string_view* slot = line.starts_with("#!fg=")   ? &d.fg
                                     : line.starts_with("#!bg=") ? &d.bg
                                                                 : nullptr;
            if (slot) {
                // 5 is the length of both "#!fg=" and "#!bg="; a value such as "abcd" is ignored
                // and leaves any earlier one in place.
                std::string_view value = trim_blanks(line.substr(5));
                if (value.size() == 3 || value.size() == 6) *slot = value;
            }
        }
        if (!more) break;
        text = cut.after;
    }
    return d;
}

void default_page_colors(Parse_State& state, const Page_Directives& d) {
    state.default_fg.assign(d.fg.empty() ? DEFAULT_FG : d.fg);
    state.default_bg.assign(d.bg.empty() ? DEFAULT_BG : d.bg);
    state.fg = state.default_fg;
    state.bg = state.default_bg;
}

// A backtick and "=" with nothing around them but blanks. Read from the left
// so that a line is not trimmed again for every "<" stripped off its front.
bool is_literal_toggle(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_trim_blank(text[i])) i++;
    if (text.substr(i, 2) != "`=") return false;
    for (i += 2; i < text.size(); i++)
        if (!is_trim_blank(text[i])) return false;
    return true;
}

// The line's spans are made in the state's reused list and moved into a list
// of their own size, so a page of many short lines holds no spare room.
std::vector<Span> take_line_spans(Parse_State& state) {
    std::vector<Span> spans(std::make_move_iterator(state.line_spans.begin()),
                            std::make_move_iterator(state.line_spans.end()));
    state.line_spans.clear();
    return spans;
}

void append_inline_line(Doc& doc, std::string_view text, bool escape, Parse_State& state,
                        int64_t max_line_bytes) {
    state.line_spans.clear();
    make_output_into(state, text, escape, max_line_bytes, state.line_spans);
    // A line whose spans hold only empty text, such as formatting codes alone, still becomes a
    // blank line in the current style and counts as shown.
    if (spans_have_content(state.line_spans)) {
        doc.link_count += spans_link_count(state.line_spans);
        append_parts_line(doc, take_line_spans(state), state.align, state.depth, false);
        return;
    }
    state.line_spans.clear();
    append_text_line(doc, "", style_from_state(state), state.align, state.depth, false);
}

bool append_heading(Doc& doc, std::string_view text, Parse_State& state, int64_t max_line_bytes) {
    // Every leading ">" raises the level. The depth is set before the empty check, so a bare ">>"
    // changes the depth of following lines while showing nothing.
    std::size_t level = 0;
    while (level < text.size() && text[level] == '>') level++;
    state.depth = static_cast<int64_t>(level);
    std::string_view rest = trim_blanks(text.substr(level));
    if (rest.empty()) return false;
    // The heading colours hold only while this line is read; restoring the saved style afterwards
    // means colour, bold, underline and italic codes inside a heading do not carry to the next
    // line.
    Style saved = style_from_state(state);
    state_set_style(state, heading_style(state.depth));
    state.line_spans.clear();
    make_output_into(state, rest, false, max_line_bytes, state.line_spans);
    state_set_style(state, saved);
    if (!spans_have_content(state.line_spans)) {
        state.line_spans.clear();
        return false;
    }
    doc.link_count += spans_link_count(state.line_spans);
    append_parts_line(doc, take_line_spans(state), Line_Align::Left, state.depth, true);
    return true;
}

void append_char_divider(Doc& doc, std::string_view text, const Parse_State& state,
                         int64_t max_line_bytes) {
    std::size_t length;
    // The rune after the "-" is repeated: "-=" gives 64 "=" runes, then cut to the byte limit.
    char32_t rune = micron_decode_rune(text, 1, length);
    std::string run;
    for (int i = 0; i < DIVIDER_RUNES; i++) micron_append_rune(run, rune);
    append_text_line(doc, cut_to_limit(run, max_line_bytes), style_from_state(state), state.align,
                     state.depth, false);
}

void append_empty_line(Doc& doc, const Parse_State& state) {
    // The background reaches an empty line only when it differs from the page default, is not
    // "default" and is a valid colour; otherwise the line gets a blank style.
    bool keep_bg =
        state.bg != state.default_bg && state.bg != DEFAULT_BG && is_micron_color(state.bg);
    append_text_line(doc, "", keep_bg ? style_from_state(state) : Style{}, state.align, state.depth,
                     false);
}

} // namespace

Style style_from_state(const Parse_State& state) {
    Style style;
    style.fg = state.fg;
    style.bg = state.bg;
    style.bold = state.bold;
    style.underline = state.underline;
    style.italic = state.italic;
    return style;
}

void state_set_style(Parse_State& state, const Style& style) {
    state.fg = style.fg;
    state.bg = style.bg;
    state.bold = style.bold;
    state.underline = style.underline;
    state.italic = style.italic;
}

// Levels 1 to 3 each have a fixed pair; any other level uses the built-in "ddd" and "default", not
// the page's directive colours.
Style heading_style(int64_t level) {
    Style style;
    switch (level) {
    case 1: style.fg = "222", style.bg = "bbb"; break;
    case 2: style.fg = "111", style.bg = "999"; break;
    case 3: style.fg = "000", style.bg = "777"; break;
    default: style.fg = DEFAULT_FG, style.bg = DEFAULT_BG; break;
    }
    return style;
}

bool spans_have_content(const std::vector<Span>& spans) {
    // A non-text span such as a link or field counts as content even when its text is empty.
    return std::any_of(spans.begin(), spans.end(),
                       [](const Span& s) { return s.kind != Span_Kind::Text || !s.text.empty(); });
}

void append_text_line(Doc& doc, std::string_view text, const Style& style, Line_Align align,
                      int64_t depth, bool heading) {
    Doc_Line line;
    line.spans.reserve(1);
    Span span;
    span.text = sanitize_text_runes(text);
    span.style = clone_style(style);
    line.spans.push_back(std::move(span));
    line.align = align;
    line.depth = depth;
    line.heading = heading;
    doc.lines.push_back(std::move(line));
}

void append_parts_line(Doc& doc, std::vector<Span>&& spans, Line_Align align, int64_t depth,
                       bool heading) {
    Doc_Line line;
    line.spans = std::move(spans);
    line.align = align;
    line.depth = depth;
    line.heading = heading;
    doc.lines.push_back(std::move(line));
}

void append_hr_line(Doc& doc, const Parse_State& state) {
    Doc_Line line;
    line.spans.reserve(1);
    Span span;
    span.kind = Span_Kind::Divider;
    for (int i = 0; i < HR_RUNES; i++) micron_append_rune(span.text, 0x2500);
    span.style = style_from_state(state);
    line.spans.push_back(std::move(span));
    line.align = state.align;
    line.depth = state.depth;
    doc.lines.push_back(std::move(line));
}

bool append_partial_line(Doc& doc, std::string_view text, const Parse_State& state) {
    Byte_Cut cut;
    // Needs a "}" with something before it; anything after the "}" is ignored. More than two
    // backticks inside rejects the line, and the target is the trimmed part before the first one.
    if (!cut_at_byte(text, '}', cut) || cut.before.empty()) return false;
    std::string_view inside = cut.before;
    if (std::count(inside.begin(), inside.end(), '`') > 2) return false;
    Byte_Cut parts;
    cut_at_byte(inside, '`', parts);
    std::string_view target = trim_blanks(parts.before);
    if (target.empty()) return false;

    Doc_Line line;
    line.spans.reserve(1);
    Span span;
    span.kind = Span_Kind::Partial;
    // The target is page text like any other: no control bytes reach the screen.
    span.text = sanitize_text_runes("[partial " + std::string(target) + "]");
    span.url = format_nomadnetwork_url(target);
    span.style = style_from_state(state);
    line.spans.push_back(std::move(span));
    line.align = state.align;
    line.depth = state.depth;
    doc.lines.push_back(std::move(line));
    doc.link_count++;
    return true;
}

void flush_table_plain(Doc& doc, Parse_State& state, int64_t max_line_bytes) {
    Style style = style_from_state(state);
    for (const std::string& row : state.table_rows)
        append_text_line(doc, cut_to_limit(row, max_line_bytes), style, Line_Align::Left,
                         state.depth, false);
    std::vector<std::string>().swap(state.table_rows);
    state.in_table = false;
}

bool parse_line_into(Doc& doc, std::string_view line, Parse_State& state, int64_t max_line_bytes) {
    // Where the line's last "`<" starts: a suffix holds one when it starts at or
    // before it. Found once, so stripping "<" after "<" stays linear.
    const std::size_t last_field_opener = line.rfind("`<");
    std::string_view text = line;
    // The loop repeats only after a "<" is stripped: each one resets the depth to 0 and the rest
    // is read again, so "<Back" shows "Back" at depth 0.
    for (;;) {
        if (text.empty()) {
            append_empty_line(doc, state);
            return true;
        }
        // The toggle is tested before literal mode so that it can also end it; the toggle line
        // itself is not shown.
        if (is_literal_toggle(text)) {
            state.literal = !state.literal;
            return false;
        }
        if (state.literal) {
            // An escaped "\`=" shows as "`=", so the toggle text can be shown without ending the
            // mode.
            std::string_view shown = text == "\\`=" ? std::string_view("`=") : text;
            append_text_line(doc, cut_to_limit(shown, max_line_bytes), style_from_state(state),
                             state.align, state.depth, false);
            doc.lines.back().literal = true;
            return true;
        }
        // How far "<" stripping has moved into the line, to compare with the opener position found
        // in the whole line.
        const std::size_t offset = static_cast<std::size_t>(text.data() - line.data());
        // A line starting ">" that still holds a "`<" field opener is not a heading: its ">" run
        // is dropped and the rest is read like any other line.
        if (text[0] == '>' && last_field_opener != std::string_view::npos &&
            last_field_opener >= offset)
            text.remove_prefix(std::min(text.find_first_not_of('>'), text.size()));
        // These checks come before the table check, so inside a table a "\" line is shown at once
        // and a "#" line is dropped rather than collected.
        if (text[0] == '\\') {
            append_inline_line(doc, text.substr(1), true, state, max_line_bytes);
            return true;
        }
        if (text[0] == '#') return false;
        // Both the opening and the closing "`t" lines return false; the closing one flushes the
        // collected rows.
        if (text.size() >= 2 && text[0] == '`' && text[1] == 't') {
            if (state.in_table) {
                flush_table_plain(doc, state, max_line_bytes);
            } else {
                state.in_table = true;
                state.table_rows.clear();
            }
            return false;
        }
        if (state.in_table) {
            state.table_rows.emplace_back(cut_to_limit(text, max_line_bytes));
            return false;
        }
        if (text.size() >= 2 && text[0] == '`' && text[1] == '{')
            return append_partial_line(doc, text.substr(2), state);
        if (text[0] == '<') {
            state.depth = 0;
            if (text.size() == 1) return false;
            text.remove_prefix(1);
            continue;
        }
        if (text[0] == '>') return append_heading(doc, text, state, max_line_bytes);
        // A lone "-" is a drawn rule; "-x" repeats x as a divider.
        if (text[0] == '-') {
            if (text.size() == 1) {
                append_hr_line(doc, state);
            } else {
                append_char_divider(doc, text, state, max_line_bytes);
            }
            return true;
        }
        append_inline_line(doc, text, false, state, max_line_bytes);
        return true;
    }
}

Doc parse_limited(std::string_view text, int64_t max_lines, int64_t max_line_bytes) {
    Doc doc;
    doc.lines.reserve(
        static_cast<std::size_t>(std::clamp<int64_t>(max_lines, 1, INITIAL_LINE_CAPACITY)));
    Page_Directives directives = parse_page_directives(text);
    Parse_State state;
    default_page_colors(state, directives);
    // The Doc keeps the directive values as given, empty when the page sets none, unlike the
    // state's defaults.
    doc.fg.assign(directives.fg);
    doc.bg.assign(directives.bg);

    int64_t counted = 0;
    bool cut = false;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        // The limit is checked before a line is read, so the marker appears whenever a line
        // remains after max_lines shown lines: with a limit of 2, "a\nb" gets no marker but
        // "a\nb\n" does. A limit of 0 or less gives the marker alone.
        if (counted >= max_lines) {
            cut = true;
            break;
        }
        // Only lines that produced a shown line count; directives, comments, toggles and table
        // rows do not.
        if (parse_line_into(doc, line, state, max_line_bytes)) counted++;
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }

    if (state.in_table) flush_table_plain(doc, state, max_line_bytes);
    if (cut) {
        Style style;
        style.fg = TRUNCATED_FG;
        append_text_line(doc, TRUNCATED_TEXT, style, Line_Align::Left, 0, false);
    }
    return doc;
}

Doc parse_page(std::string_view text) {
    return parse_limited(text, PAGE_MAX_LINES, PAGE_MAX_LINE_BYTES);
}
