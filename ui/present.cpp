#include "ui/present.h"

#include <algorithm>
#include <cstring>

#include "ui/utf8.h"

int rgb_to_16(Rgb c) {
    int i = (c.r >= 128 ? 1 : 0) + (c.g >= 128 ? 2 : 0) + (c.b >= 128 ? 4 : 0);
    if (int{c.r} + c.g + c.b >= 360) return i == 0 ? 7 : i + 8;
    return i;
}

int rgb_to_256(Rgb c) {
    if (c.r == c.g && c.g == c.b) {
        if (c.r < 8) return 16;
        if (c.r > 248) return 231;
        return 232 + (c.r - 8) * 24 / 247;
    }
    return 16 + 36 * (c.r * 5 / 255) + 6 * (c.g * 5 / 255) + c.b * 5 / 255;
}

static uint32_t glyph_for(uint32_t rune, bool ascii) {
    if (rune == WIDE_CONTINUATION) return rune;
    if (is_control_rune(rune)) return ' ';
    if (!ascii || rune <= 0x7E) return rune;
    switch (rune) {
    case 0x00B7:
    case 0x2022: return '*';
    case 0x2026: return '.';
    case 0x2190:
    case 0x21D0: return '<';
    case 0x2192:
    case 0x21D2: return '>';
    case 0x2500:
    case 0x2501:
    case 0x2504:
    case 0x2505: return '-';
    case 0x2502:
    case 0x2503:
    case 0x2506:
    case 0x2507: return '|';
    case 0x250C:
    case 0x2510:
    case 0x2514:
    case 0x2518:
    case 0x251C:
    case 0x2524:
    case 0x252C:
    case 0x2534:
    case 0x253C: return '+';
    case 0x2580:
    case 0x2584:
    case 0x2588:
    case 0x258C:
    case 0x2590:
    case 0x25A0:
    case 0x25AA: return '#';
    default: return '?';
    }
}

uint32_t ascii_fallback(uint32_t rune) {
    return glyph_for(rune, current_caps().ascii);
}

// Decimal text of 0..255, for the colour parameters.
static void append_byte_value(std::string& out, unsigned v) {
    char tmp[3];
    int n = 0;
    if (v >= 100) tmp[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) tmp[n++] = static_cast<char>('0' + v / 10 % 10);
    tmp[n++] = static_cast<char>('0' + v % 10);
    out.append(tmp, static_cast<std::size_t>(n));
}

// "r;g;b" of a truecolour parameter.
static void append_rgb(std::string& out, Rgb c) {
    append_byte_value(out, c.r);
    out.push_back(';');
    append_byte_value(out, c.g);
    out.push_back(';');
    append_byte_value(out, c.b);
}

static void append_number(std::string& out, int64_t v) {
    char tmp[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) out.push_back('-');
    while (n > 0) out.push_back(tmp[--n]);
}

void write_sgr(std::string& out, Rgb fg, Rgb bg, Cell_Attr attr) {
    Color_Level level = current_caps().level;
    if (level == Color_Level::None) {
        out.append("\033[0m");
        if (attr & ATTR_BOLD) out.append("\033[1m");
        if (attr & ATTR_REVERSE) out.append("\033[7m");
        return;
    }
    out.append("\033[0");
    if (attr & ATTR_BOLD) out.append(";1");
    if (attr & ATTR_DIM) out.append(";2");
    if (attr & ATTR_UNDERLINE) out.append(";4");
    if (attr & ATTR_REVERSE) out.append(";7");
    if (level == Color_Level::Ansi16) {
        int f = rgb_to_16(fg);
        int b = rgb_to_16(bg);
        out.push_back(';');
        append_byte_value(out, static_cast<unsigned>(f <= 7 ? 30 + f : 82 + f));
        out.push_back(';');
        append_byte_value(out, static_cast<unsigned>(b <= 7 ? 40 + b : 92 + b));
    } else if (level == Color_Level::Ansi256) {
        out.append(";38;5;");
        append_byte_value(out, static_cast<unsigned>(rgb_to_256(fg)));
        out.append(";48;5;");
        append_byte_value(out, static_cast<unsigned>(rgb_to_256(bg)));
    } else {
        out.append(";38;2;");
        append_rgb(out, fg);
        out.append(";48;2;");
        append_rgb(out, bg);
    }
    out.push_back('m');
}

// Keeps what the buffer shows over a size change: the overlapping corner is
// copied into a buffer of the new size.
static void resize_keeping(Cell_Buffer& buffer, int64_t width, int64_t height) {
    Cell_Buffer old = std::move(buffer);
    buffer = buffer_create(width, height);
    int64_t w = std::min(old.width, buffer.width);
    int64_t h = std::min(old.height, buffer.height);
    for (int64_t y = 0; y < h; y++)
        std::copy_n(old.cells.begin() + y * old.width, w, buffer.cells.begin() + y * buffer.width);
}

// A wide character and its continuation cell show only as a pair; either
// half alone (overwritten partner, wide glyph in the last column) shows as a
// space.
static bool wide_pair_at(const Cell* row, int64_t x, int64_t width) {
    return x + 1 < width && row[x + 1].rune == WIDE_CONTINUATION && row[x].rune != WIDE_CONTINUATION &&
           rune_width(row[x].rune) == 2;
}

// What a cell shows: a space for half a wide pair and for runes that would
// take no column, so that every cell moves the cursor as the diff believes.
static uint32_t cell_glyph(const Cell* row, int64_t x, int64_t width, bool ascii) {
    uint32_t rune = row[x].rune;
    if (rune == WIDE_CONTINUATION) return ' ';
    int w = rune_width(rune);
    if (w == 2 && !wide_pair_at(row, x, width)) return ' ';
    uint32_t glyph = glyph_for(rune, ascii);
    return rune_width(glyph) == 0 ? ' ' : glyph;
}

// The marks drawn on a cell's character go right after it; a stand-in glyph
// (ASCII mode, a blanked cell) is sent without them.
static void append_marks(std::string& out, const Cell& cell) {
    for (uint32_t mark : cell.marks) {
        if (mark == 0) break;
        utf8_append(out, mark);
    }
}

void term_present(Terminal& terminal, Cell_Buffer& buffer) {
    term_update_size(terminal);
    if (buffer.width != terminal.width || buffer.height != terminal.height) {
        // The frame was drawn for the old size; show what fits now and ask
        // the loop for a redraw at the new size.
        resize_keeping(buffer, terminal.width, terminal.height);
        terminal.clear_request = true;
    }
    const bool diff = terminal.has_previous && terminal.previous.width == buffer.width &&
                      terminal.previous.height == buffer.height;
    const bool ascii = current_caps().ascii;
    const int64_t width = buffer.width;
    const int64_t height = buffer.height;
    std::string& out = terminal.output;
    out.clear();
    if (!diff) out.append("\033[H");

    int64_t cursor_x = -1;
    int64_t cursor_y = -1;
    bool sgr_sent = false;
    Rgb last_fg, last_bg;
    Cell_Attr last_attr = 0;

    for (int64_t y = 0; y < height; y++) {
        const Cell* row = buffer.cells.data() + y * width;
        const Cell* old = diff ? terminal.previous.cells.data() + y * width : nullptr;
        for (int64_t x = 0; x < width; x++) {
            const Cell& cell = row[x];
            bool continuation = cell.rune == WIDE_CONTINUATION;
            // The wide glyph covers its continuation cell; in ASCII mode its
            // stand-in is narrow, so the continuation shows as a space.
            if (continuation && !ascii && x > 0 && wide_pair_at(row, x - 1, width)) continue;
            if (diff) {
                // A cell whose partner changed may show differently although
                // it did not change itself.
                bool same = cell == old[x];
                if (same && continuation && x > 0) same = row[x - 1] == old[x - 1];
                if (same && x + 1 < width && cell.rune > 0x10FF && !continuation &&
                    rune_width(cell.rune) == 2)
                    same = row[x + 1] == old[x + 1];
                if (same) continue;
                if (cursor_x != x || cursor_y != y) {
                    out.append("\033[");
                    append_number(out, y + 1);
                    out.push_back(';');
                    append_number(out, x + 1);
                    out.push_back('H');
                    sgr_sent = false;
                }
            }
            if (!sgr_sent || !(cell.fg == last_fg) || !(cell.bg == last_bg) ||
                cell.attr != last_attr) {
                write_sgr(out, cell.fg, cell.bg, cell.attr);
                last_fg = cell.fg;
                last_bg = cell.bg;
                last_attr = cell.attr;
                sgr_sent = true;
            }
            int advance = 1;
            if (cell.rune >= 0x20 && cell.rune < 0x7F) {
                out.push_back(static_cast<char>(cell.rune));
                if (!ascii && cell.marks[0] != 0) append_marks(out, cell);
            } else {
                uint32_t glyph = cell_glyph(row, x, width, ascii);
                utf8_append(out, glyph);
                if (!ascii && glyph == cell.rune) append_marks(out, cell);
                advance = rune_width(glyph);
            }
            cursor_x = x + advance;
            cursor_y = y;
            if (cursor_x >= width) {
                cursor_x = 0;
                cursor_y = y + 1;
            }
        }
        if (!diff && y + 1 < height) {
            out.append("\r\n");
            cursor_x = 0;
            cursor_y = y + 1;
        }
    }
    out.append("\033[0m");
    if (!term_flush(terminal)) {
        // Some of the frame may be missing on the screen: repaint it all next time.
        term_drop_previous(terminal);
        return;
    }
    if (!diff) {
        buffer_destroy(terminal.previous);
        terminal.previous = buffer;
        terminal.has_previous = true;
    } else {
        std::copy(buffer.cells.begin(), buffer.cells.end(), terminal.previous.cells.begin());
    }
}
