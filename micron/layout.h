// A parsed page laid out to a width: display rows of segments, each a piece of
// one span. Segment texts and strings are views into the Doc's spans, so a
// layout is valid only while its Doc is unchanged. Alignment is the painter's:
// rows carry the index of their line, whose alignment it reads.
#pragma once

#include "micron/types.h"

#include <cstdint>
#include <string_view>
#include <vector>

struct Layout_Segment {
    // A byte range of the span's text; for a divider a run of "-".
    std::string_view text;
    std::string_view fg;
    std::string_view bg;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    Span_Kind kind = Span_Kind::Text;
    std::string_view url;
    // The span's link number for a link or partial, else -1.
    int64_t link_index = -1;
    // The span's field number for a field, else -1.
    int64_t field_index = -1;
    std::string_view link_field_spec;
};

struct Layout_Row {
    int64_t line_index = 0;
    // min(depth, 8) x 2 columns.
    int64_t indent = 0;
    std::vector<Layout_Segment> segments;
};

// A width <= 0 lays out as 1. Every line yields at least one row.
std::vector<Layout_Row> layout_doc(const Doc& doc, int64_t width);
// Appends the rows of one line and advances both counters once per span.
void layout_wrap_line(std::vector<Layout_Row>& rows, const Doc_Line& line, int64_t line_index,
                      int64_t indent, int64_t available, int64_t& link_counter,
                      int64_t& field_counter);
Layout_Row layout_new_row(int64_t line_index, int64_t indent);
// Appends the current row as it is and starts a fresh empty one in its place.
void commit(std::vector<Layout_Row>& rows, Layout_Row& row, int64_t line_index, int64_t indent);

int64_t layout_row_count(const Doc& doc, int64_t width);
// The first row holding a piece of link (field) n; 0 when there is none or n < 0.
int64_t layout_row_of_link(const Doc& doc, int64_t width, int64_t n);
int64_t layout_row_of_field(const Doc& doc, int64_t width, int64_t n);
// Indent plus the width of every segment, for centring and right alignment.
int64_t row_display_width(const Layout_Row& row);

// Wrapping scans. A blank is a space or a TAB, nothing else.
std::string_view skip_blanks(std::string_view text);
struct Text_Split {
    std::string_view head;
    std::string_view rest;
};
// The leading blanks and what follows them.
Text_Split take_blank_run(std::string_view text);
// The text up to the first blank, and the rest from that blank on.
Text_Split take_word(std::string_view text);
