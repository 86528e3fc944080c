// The Micron line parser: page text in, Doc out. Never fails: malformed
// markup becomes plain text or is dropped.
#pragma once

#include "micron/types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int64_t PAGE_MAX_LINES = 2000;
constexpr int64_t PAGE_MAX_LINE_BYTES = 512;

// What carries from one line to the next. The colours are owned copies.
struct Parse_State {
    bool literal = false;
    int64_t depth = 0;
    std::string fg;
    std::string bg;
    // What the resets restore: the page's directive colours, else "ddd" and "default".
    std::string default_fg;
    std::string default_bg;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    Line_Align align = Line_Align::Left;
    Line_Align default_align = Line_Align::Left;
    bool in_table = false;
    // Raw rows collected in table mode, shown as plain text when the table ends.
    std::vector<std::string> table_rows;
    // The spans of the line being read; kept from line to line for its room.
    std::vector<Span> line_spans;
};

Doc parse_page(std::string_view text);
// Stops after max_lines shown lines with "[truncated: page too long]"; lines
// are cut to max_line_bytes bytes (inline lines to that many shown bytes).
Doc parse_limited(std::string_view text, int64_t max_lines, int64_t max_line_bytes);
// True when the line itself produced a shown line.
bool parse_line_into(Doc& doc, std::string_view line, Parse_State& state, int64_t max_line_bytes);

void append_text_line(Doc& doc, std::string_view text, const Style& style, Line_Align align,
                      int64_t depth, bool heading);
void append_parts_line(Doc& doc, std::vector<Span>&& spans, Line_Align align, int64_t depth,
                       bool heading);
void append_hr_line(Doc& doc, const Parse_State& state);
// `text` follows the "`{" of a partial.
bool append_partial_line(Doc& doc, std::string_view text, const Parse_State& state);
void flush_table_plain(Doc& doc, Parse_State& state, int64_t max_line_bytes);

// The state's current colours and flags as a style.
Style style_from_state(const Parse_State& state);
void state_set_style(Parse_State& state, const Style& style);
Style heading_style(int64_t level);
bool spans_have_content(const std::vector<Span>& spans);

// Turns one line into spans, applying its formatting codes to the state.
// With `escape` the first byte is shown as it is. Only bytes of plain text
// count against a positive limit; text past it is dropped.
std::vector<Span> make_output(Parse_State& state, std::string_view text, bool escape,
                              int64_t limit);
// The same, appending to `spans`.
void make_output_into(Parse_State& state, std::string_view text, bool escape, int64_t limit,
                      std::vector<Span>& spans);
