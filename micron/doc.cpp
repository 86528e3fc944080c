/*
 * Counts the link spans of a line or a whole document, with partials counted as links as the
 * layout numbers them, and empties styles, span lists and documents by resetting them to default
 * values.
 */
#include "micron/types.h"

int64_t spans_link_count(std::span<const Span> spans) {
    int64_t count = 0;
    for (const Span& span : spans)
        if (span.kind == Span_Kind::Link || span.kind == Span_Kind::Partial) count++;
    return count;
}

int64_t doc_link_count(const Doc& doc) {
    int64_t count = 0;
    for (const Doc_Line& line : doc.lines) count += spans_link_count(line.spans);
    return count;
}

void style_destroy(Style& style) {
    std::string().swap(style.fg);
    std::string().swap(style.bg);
}

Style clone_style(const Style& style) {
    return style;
}

void spans_destroy(std::vector<Span>& spans) {
    // Each span is reset in place, so the vector keeps its length.
    for (Span& span : spans) span = Span{};
}

void doc_destroy(Doc* doc) {
    if (!doc) return;
    *doc = Doc{};
}
