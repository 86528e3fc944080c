// A parsed page laid out to a width: display rows of segments, each a piece of
// one span. Segment texts and strings are views into the Doc's spans, so a
// layout is valid only while its Doc is unchanged. Alignment is the painter's:
// rows carry the index of their line, whose alignment it reads.
#pragma once

#include "micron/types.h"

#include <cstddef>
#include <cstdint>
#include <span>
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
    // The row's pieces, left to right: a view into its Doc_Layout's segment store.
    std::span<const Layout_Segment> segments;
};

// The rows of one layout and the store their segments live in. The painter
// lays the page out on every frame; handing the same Doc_Layout back to
// layout_doc_into reuses its memory instead of asking for it anew. Moving a
// Doc_Layout keeps its rows valid; copying one is not allowed.
struct Doc_Layout {
    std::vector<Layout_Row> rows;
    std::vector<Layout_Segment> segment_store;
    // Where each row's segments begin in the store while rows are being made.
    std::vector<std::size_t> row_first;

    Doc_Layout() = default;
    Doc_Layout(Doc_Layout&&) = default;
    Doc_Layout& operator=(Doc_Layout&&) = default;
    Doc_Layout(const Doc_Layout&) = delete;
    Doc_Layout& operator=(const Doc_Layout&) = delete;
};

// A width <= 0 lays out as 1. Every line yields at least one row.
Doc_Layout layout_doc(const Doc& doc, int64_t width);
void layout_doc_into(Doc_Layout& layout, const Doc& doc, int64_t width);
// Appends the rows of one line and advances both counters once per span.
// The rows' segment views are set when the whole doc is laid out.
void layout_wrap_line(Doc_Layout& layout, const Doc_Line& line, int64_t line_index, int64_t indent,
                      int64_t available, int64_t& link_counter, int64_t& field_counter);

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
// The next word and the rest: a word runs up to the first blank or to where
// wide and narrow characters meet.
Text_Split take_word(std::string_view text);
