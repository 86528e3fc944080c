// Painting a laid-out Micron page into the back buffer, recording where its
// links and fields landed for the mouse.
#include <algorithm>
#include <optional>

#include "app/page.h"
#include "micron/color.h"
#include "micron/layout.h"
#include "ui/theme.h"
#include "ui/utf8.h"

namespace {

// Empty text and the literal "default" both give the fallback. Any other text goes through
// color_to_rgb with the fallback packed alongside it, and the packed result is unpacked back into
// an Rgb.
Rgb color_or(std::string_view text, Rgb fallback) {
    if (text.empty() || text == "default") return fallback;
    return rgb_unpack(color_to_rgb(text, rgb_pack(fallback)));
}

// C0 controls below 0x20, DEL and the C1 range 0x80–0x9f count as controls. For example, tab
// (0x09) and 0x85 are controls, and 0xa0 is not.
bool is_control(uint32_t rune) {
    return rune < 0x20 || rune == 0x7f || (rune >= 0x80 && rune <= 0x9f);
}

// Paints one segment's runes from column c; returns the column after it.
// `base` is the column of the row's character painted last, which the
// combining marks after it join, across segments; none at the row's start.
int64_t paint_runes(Cell_Buffer& buffer, std::string_view text, int64_t c, int64_t y,
                    int64_t right, const Paint_Style& style, std::optional<int64_t>& base) {
    while (!text.empty()) {
        const Utf8_Rune r = utf8_decode(text);
        uint32_t rune = r.rune;
        int width = rune_width(rune);
        // Zero-width runes that are not controls are used up before the right-edge check. So the
        // combining marks after the last character that fit still join it, even once c has reached
        // `right`.
        if (width <= 0 && !is_control(rune)) {
            // Taking at least one byte keeps the loop moving even when the decoder reports a
            // length of zero.
            text.remove_prefix(std::max<std::size_t>(1, r.length));
            if (base && is_combining_mark(rune)) buffer_add_mark(buffer, *base, y, rune);
            continue;
        }
        if (c >= right) break;
        text.remove_prefix(std::max<std::size_t>(1, r.length));
        // A control is painted as a single space, so it takes one column instead of vanishing or
        // breaking the row.
        if (width <= 0) {
            rune = ' ';
            width = 1;
        }
        // A wide rune that would straddle the edge is dropped instead of being half drawn. With
        // right 80, c 79 and width 2, 81 > 80 stops the row.
        if (c + width > right) break;
        buffer_set(buffer, c, y, rune, style.fg, style.bg, style.attr);
        // The second cell of a wide rune holds WIDE_CONTINUATION so the buffer knows the column is
        // taken.
        if (width == 2) buffer_set(buffer, c + 1, y, WIDE_CONTINUATION, style.fg, style.bg, style.attr);
        // A later mark joins the first cell of a wide character, not its continuation cell.
        base = c;
        c += width;
    }
    return c;
}

} // namespace

Paint_Style paint_resolve_style(std::string_view fg, std::string_view bg, bool bold,
                                bool underline, bool italic, Rgb default_fg, Rgb default_bg) {
    // An empty colour text or "default" falls back to the page colours passed in.
    Paint_Style style{color_or(fg, default_fg), color_or(bg, default_bg), ATTR_NONE};
    if (bold) style.attr |= ATTR_BOLD;
    // Italic is shown with ATTR_DIM.
    if (italic) style.attr |= ATTR_DIM;
    if (underline) style.attr |= ATTR_UNDERLINE;
    return style;
}

void paint_doc(Cell_Buffer& buffer, Rect rect, const Doc& doc, int64_t scroll,
               int64_t focused_link, int64_t focused_field, std::vector<Page_Hit>* hits) {
    // Clearing first means the hits describe only this paint, even when no row of the page is
    // visible.
    if (hits) hits->clear();
    const Theme& theme = theme_current();
    const Rgb page_fg = color_or(doc.fg, theme.fg);
    const Rgb page_bg = color_or(doc.bg, theme.bg);
    // The layout is made again on every paint; its storage is kept between
    // paints so scrolling a large page does not allocate per frame.
    static thread_local Doc_Layout layout;
    layout_doc_into(layout, doc, rect.w);
    const int64_t right = rect.x + rect.w;
    const int64_t row_count = static_cast<int64_t>(layout.rows.size());
    for (int64_t r = 0; r < rect.h; ++r) {
        const int64_t y = rect.y + r;
        // Each screen row is blanked in the page colours before painting, so text from the
        // previous frame or from rows past the layout's end never shows through.
        fill_rect(buffer, rect.x, y, rect.w, 1, ' ', page_fg, page_bg);
        const int64_t i = scroll + r;
        // A negative scroll or one past the last layout row leaves the row blank instead of
        // indexing out of range.
        if (i < 0 || i >= row_count) continue;
        const Layout_Row& row = layout.rows[static_cast<std::size_t>(i)];
        Line_Align align = Line_Align::Left;
        // A row whose line_index is outside doc.lines is drawn left-aligned.
        if (row.line_index >= 0 && row.line_index < static_cast<int64_t>(doc.lines.size()))
            align = doc.lines[static_cast<std::size_t>(row.line_index)].align;
        const int64_t width = row_display_width(row);
        int64_t c = rect.x;
        // The row is centred in the free columns. With rect.w 80 and width 20, c moves 30 columns.
        // A row wider than the rect clamps to 0 and starts at rect.x. The indent is added after
        // alignment.
        if (align == Line_Align::Center) c += std::max<int64_t>(0, (rect.w - width) / 2);
        if (align == Line_Align::Right) c += std::max<int64_t>(0, rect.w - width);
        c += row.indent;
        // The mark base starts empty on each row, so a leading combining mark never lands on the
        // row above. It carries across segments within the row.
        std::optional<int64_t> base;
        for (const Layout_Segment& seg : row.segments) {
            Paint_Style style = paint_resolve_style(seg.fg, seg.bg, seg.bold, seg.underline,
                                                    seg.italic, page_fg, page_bg);
            switch (seg.kind) {
            case Span_Kind::Link:
            case Span_Kind::Partial:
                style.attr |= ATTR_UNDERLINE;
                style.fg = theme.title;
                // A focused link turns reverse in the highlight colour, and a focus of -1 never
                // matches. Partial segments are styled exactly like links.
                if (focused_link >= 0 && seg.link_index == focused_link) {
                    style.fg = theme.highlight_fg;
                    style.attr |= ATTR_REVERSE;
                }
                break;
            case Span_Kind::Field:
                style.fg = theme.ok;
                if (focused_field >= 0 && seg.field_index == focused_field) {
                    style.fg = theme.highlight_fg;
                    style.attr |= ATTR_REVERSE;
                }
                break;
            case Span_Kind::Divider: style.fg = theme.muted; break;
            case Span_Kind::Text: break;
            }
            const int64_t start = c;
            c = paint_runes(buffer, seg.text, c, y, right, style, base);
            // A hit is recorded only when at least one column was painted. Its row is the layout
            // index i, not the screen row, so hits stay valid while scrolling. Links need a
            // non-empty url and fields a field_index of 0 or more. Other segments add nothing.
            if (hits && c > start) {
                const bool link = seg.kind == Span_Kind::Link || seg.kind == Span_Kind::Partial;
                if (link && !seg.url.empty())
                    hits->push_back({i, start, c, seg.url, seg.link_field_spec, -1});
                else if (seg.kind == Span_Kind::Field && seg.field_index >= 0)
                    hits->push_back({i, start, c, {}, {}, seg.field_index});
            }
            // Once the right edge is reached, the remaining segments of the row would paint
            // nothing.
            if (c >= right) break;
        }
    }
}
