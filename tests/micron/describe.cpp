/*
 * Builds compact one-line texts of spans, lines, documents and layout rows, so that tests can
 * compare whole results as strings. describe_doc uses describe_line, which uses describe_spans,
 * and that joins describe_span texts with spaces; row_texts instead joins each row's segment texts
 * with "|".
 */
#include "describe.h"

namespace {

const char* kind_name(Span_Kind kind) {
    switch (kind) {
    case Span_Kind::Text: return "Text";
    case Span_Kind::Link: return "Link";
    case Span_Kind::Field: return "Field";
    case Span_Kind::Partial: return "Partial";
    case Span_Kind::Divider: return "Divider";
    }
    // Reached only for a value outside the listed kinds, since every listed case returns.
    return "?";
}

} // namespace

std::string describe_span(const Span& span) {
    std::string out = kind_name(span.kind);
    out += "\"" + span.text + "\"(" + span.style.fg + "," + span.style.bg;
    // Flags come after a comma only when at least one is set, always in the order B, U, I; bold
    // with italic gives ",BI".
    if (span.style.bold || span.style.underline || span.style.italic) {
        out += ",";
        if (span.style.bold) out += "B";
        if (span.style.underline) out += "U";
        if (span.style.italic) out += "I";
    }
    out += ")";
    if (!span.url.empty()) out += "->" + span.url;
    if (span.kind == Span_Kind::Field) out += "#" + span.field.name;
    return out;
}

std::string describe_spans(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans) {
        if (!out.empty()) out += " ";
        out += describe_span(s);
    }
    return out;
}

std::string describe_line(const Doc_Line& line) {
    std::string out;
    // Any alignment other than Left or Center is shown as R.
    out += line.align == Line_Align::Left ? "L" : line.align == Line_Align::Center ? "C" : "R";
    out += std::to_string(line.depth);
    if (line.heading) out += "H";
    out += " " + describe_spans(line.spans);
    return out;
}

std::vector<std::string> describe_doc(const Doc& doc) {
    std::vector<std::string> out;
    for (const Doc_Line& line : doc.lines) out.push_back(describe_line(line));
    return out;
}

std::vector<std::string> row_texts(const Doc_Layout& layout) {
    std::vector<std::string> out;
    for (const Layout_Row& row : layout.rows) {
        std::string text;
        for (std::size_t i = 0; i < row.segments.size(); i++) {
            if (i > 0) text += "|";
            text += row.segments[i].text;
        }
        out.push_back(text);
    }
    return out;
}
