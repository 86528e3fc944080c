// A field whose text may hold several lines, drawn as rows: a line feed ends
// a row, a line wider than the box wraps, and the rows shown follow the
// cursor. Only the rows near what is shown are laid out, however long the
// text.
#include <algorithm>
#include <string.h>
#include <vector>

#include "ui/draw.h"
#include "ui/text_width.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// A line longer than this is laid out in pieces of this many bytes, each
// wrapped on its own: its rows then come out the same wherever they are read
// from, and a frame reads no more than a few pieces.
constexpr std::size_t PIECE_BYTES = 16384;

bool continues_rune(char byte) {
    return (static_cast<uint8_t>(byte) & 0xC0) == 0x80;
}

// Bytes laid out together: from a line's start or a piece boundary up to the
// line feed, the text's end or the next piece boundary.
struct Piece {
    std::size_t begin;
    std::size_t end;
};

// One row: its bytes [begin, end) and where the next row starts (NONE for
// the last row of the text).
struct Row {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

// The text laid out in one call, and the last line start found in it: the
// rows of a line megabytes long are looked up one after another, and each
// must not scan back to the line's start again.
struct Layout {
    std::string_view text;
    int64_t width;
    std::size_t line = NONE; // a line's start, or NONE
    std::size_t clear_to = 0; // no line feed in [line, clear_to)
};

std::size_t line_start(Layout& layout, std::size_t at) {
    const std::string_view text = layout.text;
    std::size_t from = 0;
    if (layout.line != NONE && at >= layout.line) {
        if (at <= layout.clear_to) return layout.line;
        from = layout.clear_to;
    }
    const void* feed = memrchr(text.data() + from, '\n', at - from);
    if (feed != nullptr)
        layout.line = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
    else if (from == 0)
        layout.line = 0;
    layout.clear_to = at;
    return layout.line;
}

// The k-th piece boundary of the line starting at `line`, on a rune's start.
std::size_t boundary(std::string_view text, std::size_t line, std::size_t k) {
    if (k == 0) return line;
    std::size_t at = std::min(line + k * PIECE_BYTES, text.size());
    for (int i = 0; i < 3 && at < text.size() && continues_rune(text[at]); i++) at++;
    return at;
}

// The piece that holds offset `at`; a piece boundary belongs to the piece it
// starts, a line feed to its line.
Piece piece_at(Layout& layout, std::size_t at) {
    const std::string_view text = layout.text;
    const std::size_t line = line_start(layout, at);
    std::size_t k = (at - line) / PIECE_BYTES;
    if (boundary(text, line, k) > at) k--;
    const std::size_t begin = boundary(text, line, k);
    // The line feed is looked for in the piece only: a line of megabytes is
    // not read to its end for every row.
    const std::size_t limit = boundary(text, line, k + 1);
    const std::size_t feed = text.substr(0, limit).find('\n', begin);
    return {begin, feed == NONE ? limit : feed};
}

// The row that starts at `begin` inside `piece`.
Row row_in(const Layout& layout, const Piece& piece, std::size_t begin) {
    const std::string_view text = layout.text;
    const int64_t width = layout.width;
    int64_t used = 0;
    std::size_t at = begin;
    while (at < piece.end) {
        const Utf8_Rune r = text_next_rune(text.substr(at, piece.end - at));
        const int w = drawn_rune_width(r.rune);
        if (used > 0 && used + w > width) return {begin, at, at};
        used += w;
        at += std::max<std::size_t>(r.length, 1);
    }
    if (at >= text.size()) return {begin, at, NONE};
    return {begin, at, text[at] == '\n' ? at + 1 : at};
}

// The row that starts at `begin`, which is a row's start.
Row row_starting(Layout& layout, std::size_t begin) {
    return row_in(layout, piece_at(layout, begin), begin);
}

// The row that holds offset `at`: a cursor where a row wraps stands at the
// start of the next one.
Row row_holding(Layout& layout, std::size_t at) {
    const Piece piece = piece_at(layout, at);
    Row row = row_in(layout, piece, piece.begin);
    while (row.next != NONE && row.next <= at) row = row_in(layout, piece, row.next);
    return row;
}

// The start of the row `count` rows above the one starting at `begin`, or of
// the first row when there are fewer.
std::size_t rows_back(Layout& layout, std::size_t begin, int64_t count) {
    std::vector<std::size_t> starts;
    while (count > 0 && begin > 0) {
        const Piece piece = piece_at(layout, begin - 1);
        starts.clear();
        for (Row row = row_in(layout, piece, piece.begin);; row = row_in(layout, piece, row.next)) {
            starts.push_back(row.begin);
            if (row.next == NONE || row.next >= begin) break;
        }
        const auto n = static_cast<int64_t>(starts.size());
        if (n >= count) return starts[static_cast<std::size_t>(n - count)];
        count -= n;
        begin = piece.begin;
    }
    return begin;
}

// The first row to show in `rows` rows: the one shown before when the cursor
// is still in view, else the nearest that shows it; and no rows left empty
// below the text while rows above it are hidden.
std::size_t first_row_shown(Layout& layout, std::size_t previous, const Row& cursor_row,
                            int64_t rows) {
    std::size_t first = row_holding(layout, std::min(previous, layout.text.size())).begin;
    if (cursor_row.begin < first) {
        first = cursor_row.begin;
    } else {
        Row row = row_starting(layout, first);
        int64_t below = 0;
        while (row.begin != cursor_row.begin && below < rows && row.next != NONE) {
            row = row_starting(layout, row.next);
            below++;
        }
        if (row.begin != cursor_row.begin || below >= rows)
            first = rows_back(layout, cursor_row.begin, rows - 1);
    }
    Row row = row_starting(layout, first);
    int64_t shown = 1;
    while (shown < rows && row.next != NONE) {
        row = row_starting(layout, row.next);
        shown++;
    }
    return shown < rows ? rows_back(layout, first, rows - shown) : first;
}

// The cursor held to the text, which may have been replaced under it.
std::size_t cursor_in(const Text_Input& input) {
    return static_cast<std::size_t>(
        std::clamp<int64_t>(input.cursor, 0, static_cast<int64_t>(input.text.size())));
}

} // namespace

void draw_input_lines(Cell_Buffer& buffer, Rect rect, const Text_Input& input,
                      std::string_view label, bool focused, int64_t& top) {
    draw_box(buffer, rect, label, focused);
    const Rect inner = rect_inset(rect, 1);
    if (inner.w < 1 || inner.h < 1) return;
    const Theme& theme = theme_current();
    fill_rect(buffer, inner.x, inner.y, inner.w, inner.h, ' ', theme.fg, theme.input_bg);
    const std::string_view text = input.text;
    // As on one row, the last column is kept for the cursor.
    Layout layout{text, std::max<int64_t>(inner.w - 1, 1)};
    const std::size_t cursor = cursor_in(input);
    const Row cursor_row = row_holding(layout, cursor);
    const std::size_t first = first_row_shown(
        layout, static_cast<std::size_t>(std::max<int64_t>(top, 0)), cursor_row, inner.h);
    top = static_cast<int64_t>(first);
    Row row = row_starting(layout, first);
    for (int64_t y = inner.y; y < inner.y + inner.h; y++) {
        draw_text(buffer, inner.x, y, text.substr(row.begin, row.end - row.begin), theme.fg,
                  theme.input_bg, ATTR_NONE);
        if (focused && row.begin == cursor_row.begin) {
            const int64_t column = text_width(text.substr(row.begin, cursor - row.begin));
            buffer_set(buffer, sat_add(inner.x, std::min(column, inner.w - 1)), y, cursor_glyph(),
                       theme.accent, theme.input_bg, ATTR_NONE);
        }
        if (row.next == NONE) break;
        row = row_starting(layout, row.next);
    }
}

void input_lines_move(Text_Input& input, Rect rect, int64_t rows) {
    const std::string_view text = input.text;
    Layout layout{text, std::max<int64_t>(rect_inset(rect, 1).w - 1, 1)};
    const std::size_t cursor = cursor_in(input);
    Row row = row_holding(layout, cursor);
    const int64_t column = text_width(text.substr(row.begin, cursor - row.begin));
    if (rows < 0) row = row_starting(layout, rows_back(layout, row.begin, -rows));
    for (; rows > 0 && row.next != NONE; rows--) row = row_starting(layout, row.next);
    // The column nearest the cursor's own, on that row: where a row wraps,
    // its end is the next row's start.
    std::size_t at = row.begin;
    int64_t used = 0;
    while (at < row.end) {
        const Utf8_Rune r = text_next_rune(text.substr(at, row.end - at));
        const int w = drawn_rune_width(r.rune);
        if (used + w > column) break;
        used += w;
        at += std::max<std::size_t>(r.length, 1);
    }
    if (at == row.end && row.next == row.end && at > row.begin)
        at -= utf8_last_rune_length(text.substr(0, at), at);
    input.cursor = static_cast<int64_t>(at);
}
