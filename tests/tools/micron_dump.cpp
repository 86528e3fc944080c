// Prints a Micron page as laid out at a width: one line per row, then one line
// per segment with its kind, link or field number, style and text, the way
// the page painter sees it.
//
//   micron_dump [--width N] FILE     (FILE "-" reads standard input)
//
// Page bytes never reach the terminal raw: control characters, C1 controls and
// bytes that are no UTF-8 are written as escapes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "micron/layout.h"
#include "micron/parse.h"
#include "micron/utf8.h"

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    char buf[16];
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length;
        char32_t r = micron_decode_rune(text, i, length);
        // Only a one-byte RUNE_ERROR counts as invalid; an error rune decoded over more bytes
        // falls through to the later branches.
        bool invalid = r == RUNE_ERROR && length == 1;
        if (invalid || r < 0x20 || r == 0x7F) {
            // For example, ESC (byte 0x1b) is written as \x1b.
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
            out += buf;
        } else if (r >= 0x80 && r <= 0x9F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
            out += buf;
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out + "\"";
}

const char* kind_name(Span_Kind kind) {
    switch (kind) {
    case Span_Kind::Text: return "text";
    case Span_Kind::Link: return "link";
    case Span_Kind::Field: return "field";
    case Span_Kind::Partial: return "partial";
    case Span_Kind::Divider: return "divider";
    }
    // Reached only by a value outside the named enumerators, such as one cast from an integer.
    return "?";
}

const char* align_name(Line_Align align) {
    switch (align) {
    case Line_Align::Left: return "left";
    case Line_Align::Center: return "center";
    case Line_Align::Right: return "right";
    }
    return "?";
}

// "-" reads all of standard input. Any other path is read in binary mode, so page bytes arrive
// unchanged; false only when the file cannot be opened.
bool read_input(const char* path, std::string& out) {
    if (std::strcmp(path, "-") == 0) {
        out.assign(std::istreambuf_iterator<char>(std::cin), {});
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

int usage() {
    std::fputs("usage: micron_dump [--width N] FILE\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int64_t width = 80;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        // A trailing --width with no value falls through to the path branches. It is then taken as
        // the path, or refused as a second one.
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            char* end = nullptr;
            // The end check rejects trailing characters such as "12x".
            width = std::strtoll(argv[++i], &end, 10);
            if (!end || *end != '\0') return usage();
        } else if (!path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();

    std::string page;
    if (!read_input(path, page)) {
        std::fprintf(stderr, "micron_dump: cannot read %s\n", path);
        return 1;
    }
    Doc doc = parse_page(page);
    Doc_Layout layout = layout_doc(doc, width);

    std::ostringstream out;
    // The page colours come from page bytes, so they go through quoted like segment text.
    out << "doc lines=" << doc.lines.size() << " links=" << doc_link_count(doc)
        << " fg=" << quoted(doc.fg) << " bg=" << quoted(doc.bg) << " width=" << width
        << " rows=" << layout.rows.size() << "\n";
    for (std::size_t r = 0; r < layout.rows.size(); r++) {
        const Layout_Row& row = layout.rows[r];
        // row.line_index points back to the source line, whose alignment and heading flag are
        // printed with the row.
        const Doc_Line& line = doc.lines[static_cast<std::size_t>(row.line_index)];
        out << "row " << r << " line=" << row.line_index << " indent=" << row.indent
            << " align=" << align_name(line.align) << (line.heading ? " heading" : "")
            << " width=" << row_display_width(row) << "\n";
        for (const Layout_Segment& s : row.segments) {
            out << "  " << kind_name(s.kind);
            // A negative link or field index means the segment has none, so that key is left out.
            if (s.link_index >= 0) out << " link=" << s.link_index;
            if (s.field_index >= 0) out << " field=" << s.field_index;
            out << " fg=" << quoted(s.fg) << " bg=" << quoted(s.bg);
            if (s.bold) out << " bold";
            if (s.underline) out << " underline";
            if (s.italic) out << " italic";
            out << " text=" << quoted(s.text);
            if (!s.url.empty()) out << " url=" << quoted(s.url);
            if (!s.link_field_spec.empty()) out << " fields=" << quoted(s.link_field_spec);
            out << "\n";
        }
    }
    // The whole dump is built in memory and written with one fputs once parsing and layout have
    // finished.
    std::fputs(out.str().c_str(), stdout);
    return 0;
}
