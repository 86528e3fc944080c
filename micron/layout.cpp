#include "micron/layout.h"

#include "micron/utf8.h"
#include "micron/width.h"

#include <algorithm>
#include <string>

namespace {

constexpr int64_t MAX_INDENT_DEPTH = 8;
// Divider fills are views into one constant run of dashes; a row wider than it
// gets its fill in several segments.
constexpr int64_t DIVIDER_FILL_MAX = 4096;

std::string_view dashes(int64_t n) {
    static const std::string run(DIVIDER_FILL_MAX, '-');
    return std::string_view(run).substr(0, static_cast<std::size_t>(n));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Every field is given, so the store is written once per segment.
Layout_Segment segment_of(const Span& span, std::string_view text, int64_t link_index,
                          int64_t field_index) {
    return Layout_Segment{
        .text = text,
        .fg = span.style.fg,
        .bg = span.style.bg,
        .bold = span.style.bold,
        .underline = span.style.underline,
        .italic = span.style.italic,
        .kind = span.kind,
        .url = span.url,
        .link_index = link_index,
        .field_index = field_index,
        .link_field_spec = span.link_field_spec,
    };
}

struct Measured_Word {
    Text_Split split;
    int64_t width;
    // A run of wide characters: it may be cut between any two of them.
    bool wide_run;
};

// The next word and its width in one pass. A word ends at a blank and where
// wide and narrow characters meet; CJK prose, which has no blanks, comes as
// runs of wide characters that may break anywhere, as its readers expect.
// ASCII, most of what pages hold, is measured without decoding.
Measured_Word take_measured_word(std::string_view text) {
    std::size_t n = 0;
    int64_t width = 0;
    bool wide_run = false;
    while (n < text.size()) {
        auto b = static_cast<uint8_t>(text[n]);
        if (b == ' ' || b == '\t') break;
        if (b < 0x80) {
            if (wide_run) break;
            if (b >= 0x20 && b != 0x7F) width++;
            n++;
            continue;
        }
        std::size_t length;
        int rune_width = micron_rune_width(micron_decode_rune(text, n, length));
        if (n == 0)
            wide_run = rune_width == 2;
        else if (rune_width == 2 ? !wide_run : rune_width == 1 && wide_run)
            break;
        width += rune_width;
        n += length;
    }
    return {{text.substr(0, n), text.substr(n)}, width, wide_run};
}

// Spaces take a column each; TABs none.
int64_t blank_run_width(std::string_view run) {
    return std::count(run.begin(), run.end(), ' ');
}

// Bytes of a blank run that take at most n columns.
std::size_t blank_prefix_len(std::string_view run, int64_t n) {
    std::size_t i = 0;
    for (int64_t width = 0; i < run.size(); i++) {
        if (run[i] == ' ' && ++width > n) break;
    }
    return i;
}

} // namespace

std::string_view skip_blanks(std::string_view text) {
    return take_blank_run(text).rest;
}

Text_Split take_blank_run(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && is_blank(text[n])) n++;
    return {text.substr(0, n), text.substr(n)};
}

Text_Split take_word(std::string_view text) {
    return take_measured_word(text).split;
}

namespace {

// The row being filled is the tail of the segment store from `first` on.
struct Row_Builder {
    Doc_Layout& layout;
    int64_t line_index;
    int64_t indent;
    std::size_t first;
    std::size_t rows_before;

    bool empty() const { return layout.segment_store.size() == first; }
    Layout_Segment& last() { return layout.segment_store.back(); }
    Layout_Segment& add(const Span& span, std::string_view text, int64_t link_index,
                        int64_t field_index) {
        return layout.segment_store.emplace_back(segment_of(span, text, link_index, field_index));
    }
    // Appends the current row as it is and starts a fresh empty one.
    void commit() {
        layout.rows.push_back({line_index, indent, {}});
        layout.row_first.push_back(first);
        first = layout.segment_store.size();
    }
};

// True when the piece goes on right after the row's last segment, a word of
// the same span (span texts never touch: each ends in its own terminator).
bool follows_word(Row_Builder& row, std::string_view piece) {
    if (row.empty()) return false;
    std::string_view last = row.last().text;
    return last.data() + last.size() == piece.data() && !last.empty() && !is_blank(last.back());
}

} // namespace

void layout_wrap_line(Doc_Layout& layout, const Doc_Line& line, int64_t line_index, int64_t indent,
                      int64_t available, int64_t& link_counter, int64_t& field_counter) {
    Row_Builder row{layout, line_index, indent, layout.segment_store.size(), layout.rows.size()};
    int64_t column = 0;
    // A literal line (code, block art) keeps the blanks it starts with.
    bool indenting = line.literal;
    auto close_row = [&] {
        row.commit();
        column = 0;
    };

    for (const Span& span : line.spans) {
        int64_t link_index = -1;
        int64_t field_index = -1;
        if (span.kind == Span_Kind::Link || span.kind == Span_Kind::Partial)
            link_index = link_counter++;
        else if (span.kind == Span_Kind::Field)
            field_index = field_counter++;

        if (span.kind == Span_Kind::Divider) {
            while (column < available) {
                int64_t n = std::min(available - column, DIVIDER_FILL_MAX);
                Layout_Segment& s = row.add(span, dashes(n), -1, -1);
                s.url = {};
                s.link_field_spec = {};
                column += n;
            }
            close_row();
            continue;
        }

        std::string_view rest = span.text;
        while (!rest.empty()) {
            int64_t room = available - column;
            if (room < 1) {
                close_row();
                room = available;
            }
            if (column == 0 && row.empty() && !indenting) {
                rest = skip_blanks(rest);
                if (rest.empty()) break;
            }
            if (is_blank(rest[0])) {
                Text_Split run = take_blank_run(rest);
                int64_t width = blank_run_width(run.head);
                if (width <= room) {
                    row.add(span, run.head, link_index, field_index);
                    column += width;
                    rest = run.rest;
                } else if (indenting) {
                    // An indent wider than the row wraps as it is.
                    std::string_view head = run.head.substr(0, blank_prefix_len(run.head, room));
                    row.add(span, head, link_index, field_index);
                    rest.remove_prefix(head.size());
                    close_row();
                } else {
                    close_row();
                    rest = run.rest;
                }
                continue;
            }
            indenting = false;
            // The word is found and measured once, then placed piece by piece,
            // so a word longer than the row is not rescanned for every row.
            Measured_Word word = take_measured_word(rest);
            std::string_view piece = word.split.head;
            int64_t width = word.width;
            // Words with no blank between them (where CJK and Latin meet) make
            // one segment on their row.
            auto place = [&](std::string_view text) {
                if (follows_word(row, text))
                    row.last().text = {row.last().text.data(),
                                       row.last().text.size() + text.size()};
                else
                    row.add(span, text, link_index, field_index);
            };
            while (!piece.empty()) {
                room = available - column;
                if (width <= room) {
                    place(piece);
                    column += width;
                    break;
                }
                if (column == 0 || word.wide_run) {
                    std::string_view head = piece.substr(0, fitting_prefix_len(piece, room));
                    int64_t head_width = micron_text_width(head);
                    // A wide character that does not fit after other text
                    // starts the next row.
                    if (column == 0 || head_width <= room) {
                        place(head);
                        width -= head_width;
                        piece.remove_prefix(head.size());
                    }
                }
                close_row();
            }
            rest = word.split.rest;
        }
    }

    // A line never ends with an extra empty row, but yields at least one.
    if (!row.empty() || layout.rows.size() == row.rows_before) row.commit();
}

void layout_doc_into(Doc_Layout& layout, const Doc& doc, int64_t width) {
    const int64_t working = width <= 0 ? 1 : width;
    layout.rows.clear();
    layout.segment_store.clear();
    layout.row_first.clear();
    layout.rows.reserve(doc.lines.size());
    int64_t link_counter = 0;
    int64_t field_counter = 0;
    for (std::size_t i = 0; i < doc.lines.size(); i++) {
        const Doc_Line& line = doc.lines[i];
        int64_t depth = std::clamp<int64_t>(line.depth, 0, MAX_INDENT_DEPTH);
        int64_t indent = depth * 2;
        int64_t available = working - indent;
        if (available <= 0) available = 1;
        layout_wrap_line(layout, line, static_cast<int64_t>(i), indent, available, link_counter,
                         field_counter);
    }
    // The store has stopped growing: point every row at its segments.
    const std::size_t total = layout.segment_store.size();
    for (std::size_t r = 0; r < layout.rows.size(); r++) {
        std::size_t first = layout.row_first[r];
        std::size_t end = r + 1 < layout.rows.size() ? layout.row_first[r + 1] : total;
        layout.rows[r].segments = {layout.segment_store.data() + first, end - first};
    }
}

Doc_Layout layout_doc(const Doc& doc, int64_t width) {
    Doc_Layout layout;
    layout_doc_into(layout, doc, width);
    return layout;
}

namespace {

// The scroll queries lay the page out on every call; they share one layout per
// thread so that its memory is kept between calls, not asked for anew.
Doc_Layout& query_layout(const Doc& doc, int64_t width) {
    thread_local Doc_Layout scratch;
    layout_doc_into(scratch, doc, width);
    return scratch;
}

template <typename Pick>
int64_t first_row_where(const Doc& doc, int64_t width, int64_t n, Pick pick) {
    if (n < 0) return 0;
    const Doc_Layout& layout = query_layout(doc, width);
    for (std::size_t r = 0; r < layout.rows.size(); r++)
        for (const Layout_Segment& s : layout.rows[r].segments)
            if (pick(s) == n) return static_cast<int64_t>(r);
    return 0;
}

} // namespace

int64_t layout_row_count(const Doc& doc, int64_t width) {
    return static_cast<int64_t>(query_layout(doc, width).rows.size());
}

int64_t layout_row_of_link(const Doc& doc, int64_t width, int64_t n) {
    return first_row_where(doc, width, n, [](const Layout_Segment& s) { return s.link_index; });
}

int64_t layout_row_of_field(const Doc& doc, int64_t width, int64_t n) {
    return first_row_where(doc, width, n, [](const Layout_Segment& s) { return s.field_index; });
}

int64_t row_display_width(const Layout_Row& row) {
    int64_t width = row.indent;
    for (const Layout_Segment& s : row.segments) width += micron_text_width(s.text);
    return width;
}
