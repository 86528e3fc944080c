// The parsed form of a Micron page: lines of styled spans, with the links,
// partials, dividers and form fields the markup wrote.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Line_Align : int64_t {
    Left = 0,
    Center = 1,
    Right = 2,
};

// Links and partials share one numbering in page order; fields have their own.
enum class Span_Kind : uint8_t {
    Text = 0,
    Link = 1,
    Field = 2,
    Partial = 3,
    Divider = 4,
};

enum class Field_Kind : int64_t {
    None = 0,
    Text = 1,
    Checkbox = 2,
    Radio = 3,
};

// Colours are Micron colour texts, "default", or empty for none given.
struct Style {
    std::string fg;
    std::string bg;
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

struct Span_Field {
    Field_Kind kind = Field_Kind::None;
    // The form key.
    std::string name;
    // A text field's initial content, or what a set checkbox or radio button sends.
    std::string value;
    std::string label;
    // Display columns, 1 to 256.
    int64_t width = 0;
    bool masked = false;
    bool checked = false;
};

struct Span {
    Span_Kind kind = Span_Kind::Text;
    // As shown; control characters already removed.
    std::string text;
    // The normalised target of a link or partial.
    std::string url;
    Style style;
    // Filled only for a field span.
    Span_Field field;
    // A link's field list as written.
    std::string link_field_spec;
};

struct Doc_Line {
    std::vector<Span> spans;
    Line_Align align = Line_Align::Left;
    // The section depth in force when the line was made; the layout indents by it.
    int64_t depth = 0;
    bool heading = false;
    // Shown as typed (literal mode): the layout keeps its leading blanks.
    bool literal = false;
};

struct Doc {
    std::vector<Doc_Line> lines;
    // The page colours of the "#!fg=" and "#!bg=" directives; empty when absent.
    std::string fg;
    std::string bg;
    // Link and partial spans the parser produced.
    int64_t link_count = 0;
};

int64_t doc_link_count(const Doc& doc);
// Releases everything and leaves the doc empty; a null doc is ignored.
void doc_destroy(Doc* doc);
// Releases what every span owns, not the list itself.
void spans_destroy(std::vector<Span>& spans);
void style_destroy(Style& style);
Style clone_style(const Style& style);
int64_t spans_link_count(std::span<const Span> spans);
