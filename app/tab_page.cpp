// The Page tab: the header, and a body that shows the fetch progress, the
// failure, the raw source or the painted page; the URL entry below it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/page.h"
#include "app/views.h"
#include "micron/layout.h"
#include "net/page_job.h"
#include "net/session_event.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

// Both source_lines and page_max_scroll stop at this many raw lines, so the raw view can never
// scroll past what it will return.
constexpr int64_t SOURCE_LINES_MAX = 2000;

// The first `count` bytes of the text; nothing when count <= 0.
std::string_view clip_bytes(std::string_view text, int64_t count) {
    // This cuts by bytes, unlike box_line, which cuts by display width.
    if (count <= 0) return {};
    return text.substr(0, static_cast<std::size_t>(count));
}

void text_at(Cell_Buffer& buffer, int64_t x, int64_t y, int64_t x_end, std::string_view text,
             Rgb fg) {
    // Every use paints on the theme background with no attributes. x_end bounds the span on the
    // right.
    draw_text_span(buffer, x, y, x_end, text, fg, theme_current().bg, ATTR_NONE);
}

// A text cut by display width to the room inside a box row.
void box_line(Cell_Buffer& buffer, Rect inner, int64_t row, std::string_view text, Rgb fg) {
    // One column is left free on each side of the box row.
    const std::string_view cut = text_truncate_to_width(text, std::max<int64_t>(0, inner.w - 2));
    text_at(buffer, inner.x + 1, inner.y + row, inner.x + inner.w - 1, cut, fg);
}

Rect centred_box(Rect body, int64_t w, int64_t h) {
    // The box is centred, but when it is wider or taller than body the offset clamps to 0 so it
    // starts at body's corner. For example, body.w 80 and w 56 give an x offset of 12.
    return Rect{body.x + std::max<int64_t>(0, (body.w - w) / 2),
                body.y + std::max<int64_t>(0, (body.h - h) / 2), w, h};
}

// The `count` lines of the text from line `first` on, none past the first
// SOURCE_LINES_MAX: only the rows on screen are copied on each paint.
std::vector<std::string> source_lines(std::string_view text, int64_t first, int64_t count) {
    std::vector<std::string> lines;
    // An empty vector is returned when the start is at or past the cap, or when no rows are asked
    // for.
    if (first >= SOURCE_LINES_MAX || count <= 0) return lines;
    const int64_t end = std::min(SOURCE_LINES_MAX, first + count);
    for (int64_t i = 0; i < end; ++i) {
        const std::size_t nl = text.find('\n');
        if (i >= first) {
            std::string_view line = text.substr(0, nl);
            if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.emplace_back(line);
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view mode_word(const Page_State& page) {
    // The cache view and the editor take precedence in the same order as draw_page's branches.
    if (page.cache_view_open) return "cache";
    if (page.edit_active) return "edit";
    if (page.show_source) return "RAW";
    return "view";
}

} // namespace

// This returns the first entry with this hash and a non-empty name. Entries with empty names are
// skipped, so a later duplicate with a name is used.
std::string_view node_name_for_hash(const App& app, const Hash& hash) {
    for (const Peer_Entry& entry : app.directory.entries)
        if (entry.hash == hash && !entry.name.empty()) return entry.name;
    return "unknown node";
}

std::string_view page_phase_name(int64_t phase) {
    // draw_page_loading passes the page job's state here as a number; any value not listed reads
    // "working".
    switch (phase) {
    case 0: return "idle";
    case 1: return "finding path";
    case 2: return "opening link";
    case 3: return "waiting for link";
    case 4: return "sending request";
    case 5: return "waiting for page";
    default: return "working";
    }
}

std::string_view spinner_frame(uint64_t counter) {
    static constexpr std::string_view frames[4] = {"|", "/", "-", "\\"};
    // counter & 3 is the counter modulo 4, so tick 6 shows "-".
    return frames[counter & 3];
}

void draw_page(App& app, Cell_Buffer& buffer, Rect area) {
    const Theme& theme = theme_current();
    Page_State& page = app.page;
    draw_box(buffer, area, "page", true);
    const Rect inner = rect_inset(area, 1);
    app.detail_rect = inner;
    // The page tab has no list unless the cache view is open, and draw_page_cache sets list_rect
    // in that case.
    app.list_rect = Rect{};
    fill_rect(buffer, inner.x, inner.y, inner.w, inner.h, ' ', theme.fg, theme.bg);

    // The header shows only the first 12 hex characters of the node hash.
    const std::string node = page.has_node ? hash_hex(page.node).substr(0, 12) : "-";
    const std::string header = node + "  " + (page.page_path.empty() ? "-" : page.page_path) +
                               "  [" + std::string(mode_word(page)) + "]";
    text_at(buffer, inner.x + 1, inner.y, inner.x + inner.w, clip_bytes(header, inner.w - 2),
            theme.title);

    const bool entry = app.url_edit_mode || page.new_page_mode;
    // The body starts below the header row. It leaves 3 rows for the entry box, which is drawn
    // over the last 3 rows of the inner box.
    Rect body{inner.x, inner.y + 1, inner.w,
              std::max<int64_t>(0, inner.h - 1 - (entry ? 3 : 0))};
    // The cache view and the editor win over a fetch in progress. The failure screen shows only
    // when there is no source; with both an error and a source, the painted page is shown with a
    // FAIL line above it.
    if (page.cache_view_open) {
        draw_page_cache(app, buffer, body);
    } else if (page.edit_active) {
        draw_page_editor(app, buffer, body);
    } else if (session_page_busy(app.session)) {
        draw_page_loading(app, buffer, body);
    } else if (!page.error_text.empty() && page.source_text.empty()) {
        draw_page_failure(app, buffer, body);
    } else if (page.source_text.empty()) {
        const int64_t end = body.x + body.w;
        if (body.h > 0) text_at(buffer, body.x + 1, body.y, end, "No page loaded", theme.muted);
        if (body.h > 1)
            text_at(buffer, body.x + 1, body.y + 1, end,
                    "Open a NomadNet node from Network (Enter)", theme.muted);
        if (body.h > 2)
            text_at(buffer, body.x + 1, body.y + 2, end,
                    "or press g to enter hash:/page/index.mu", theme.muted);
    } else if (page.show_source) {
        // A negative scroll copies lines from 0 and passes the remainder as the offset. For
        // example, scroll -2 gives first 0 and offset -2.
        const int64_t first = std::max<int64_t>(page.scroll, 0);
        draw_lines(buffer, body, source_lines(page.source_text, first, body.h), page.scroll - first);
    } else {
        // The FAIL line takes the first row of the body and the document is painted one row lower.
        // page_visible_rows subtracts the same row.
        if (!page.error_text.empty() && body.h > 0) {
            text_at(buffer, body.x + 1, body.y, body.x + body.w,
                    clip_bytes("FAIL  " + page.error_text, body.w - 2), theme.error);
            body.y += 1;
            body.h = std::max<int64_t>(0, body.h - 1);
        }
        paint_doc(buffer, body, page.doc, page.scroll, page.focused_link, page.focused_field,
                  &page.hits);
    }

    const Rect input{inner.x, inner.y + inner.h - 3, inner.w, 3};
    if (app.url_edit_mode)
        draw_input(buffer, input, app.url_input, "page URL", true);
    else if (page.new_page_mode)
        draw_input(buffer, input, page.new_page_input,
                   "new page name (saved under data_dir/pages)", true);
}

void draw_page_loading(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    fill_rect(buffer, body.x, body.y, body.w, body.h, ' ', theme.fg, theme.bg);
    const Page_Job& job = app.session.page_job;
    const std::string hex = hash_hex(job.destination);
    const std::string_view name = node_name_for_hash(app, job.destination);
    const std::string_view path = job.path.empty() ? DEFAULT_PAGE_PATH : std::string_view(job.path);
    const std::string_view phase = page_phase_name(static_cast<int64_t>(job.state));
    const std::string status = session_status_line(app.session);
    const std::optional<uint8_t> hops = hops_for_hash(app, job.destination);
    const std::string hop_text = hops ? "hops=" + std::to_string(*hops) : "hops=?";
    const std::string_view spin = spinner_frame(app.tick_count);

    // The box is at most 56 by 11 with one column or row of margin. When the body cannot give 24
    // by 7, three plain lines are drawn instead. For example, a 40 by 8 body gives w 38 and h 6,
    // so the plain lines are used.
    const int64_t w = std::min<int64_t>(body.w - 2, 56);
    const int64_t h = std::min<int64_t>(body.h - 2, 11);
    if (w < 24 || h < 7) {
        const int64_t end = body.x + body.w - 1;
        const int64_t room = std::max<int64_t>(0, body.w - 2);
        const std::string first = std::string(spin) + " Loading " + std::string(path);
        if (body.h > 0)
            text_at(buffer, body.x + 1, body.y, end, text_truncate_to_width(first, room),
                    theme.title);
        if (body.h > 1)
            text_at(buffer, body.x + 1, body.y + 1, end, text_truncate_to_width(status, room),
                    theme.highlight_fg);
        if (body.h > 2) text_at(buffer, body.x + 1, body.y + 2, end, "Esc cancel", theme.muted);
        return;
    }
    const Rect box = centred_box(body, w, h);
    draw_box(buffer, box, "loading", true);
    const Rect j = rect_inset(box, 1);
    // Rows that would fall on the bottom border or below are left out.
    auto line = [&](int64_t row, std::string_view text, Rgb fg) {
        if (row < j.h) box_line(buffer, j, row, text, fg);
    };
    line(0, std::string(spin) + (job.file ? "  Downloading file" : "  Fetching NomadNet page"),
         theme.title);
    line(2, name, theme.fg);
    line(3, "hash  " + hex, theme.muted);
    line(4, "path  " + std::string(path), theme.fg);
    line(5, "via   " + std::string(phase) + "  " + hop_text, theme.highlight_fg);
    line(7, status, theme.muted);
    // The footer is drawn on the last row of j only when j.h > 8, so it lands below the status
    // line at row 7.
    if (j.h > 8) line(j.h - 1, "Esc cancel   open another node to switch", theme.muted);
}

void draw_page_failure(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    const Page_State& page = app.page;
    fill_rect(buffer, body.x, body.y, body.w, body.h, ' ', theme.fg, theme.bg);
    const std::string error = page.error_text.empty() ? "page fetch failed" : page.error_text;
    const int64_t w = std::min<int64_t>(body.w - 2, 56);
    // This uses the same 56-column limit as the loading box, but needs only 24 by 5 before falling
    // back to two plain lines.
    const int64_t h = std::min<int64_t>(body.h - 2, 9);
    if (w < 24 || h < 5) {
        const int64_t end = body.x + body.w;
        if (body.h > 0)
            text_at(buffer, body.x + 1, body.y, end, clip_bytes("FAIL  " + error, body.w - 2),
                    theme.error);
        if (body.h > 1)
            text_at(buffer, body.x + 1, body.y + 1, end, "g retry URL   Esc Network", theme.muted);
        return;
    }
    const Rect box = centred_box(body, w, h);
    draw_box(buffer, box, "failed", false);
    const Rect j = rect_inset(box, 1);
    const int64_t end = j.x + j.w - 1;
    text_at(buffer, j.x + 1, j.y, end, "Could not load page", theme.error);
    text_at(buffer, j.x + 1, j.y + 2, end, clip_bytes(error, j.w - 2), theme.fg);
    // The node name and hash each appear only if the box has a row for them.
    if (page.has_node) {
        if (4 < j.h) box_line(buffer, j, 4, node_name_for_hash(app, page.node), theme.muted);
        if (5 < j.h) box_line(buffer, j, 5, "hash  " + hash_hex(page.node), theme.muted);
    }
    // The footer needs j.h >= 7 so that it sits below the hash line at row 5.
    if (j.h >= 7)
        text_at(buffer, j.x + 1, j.y + j.h - 1, end, "g retry URL   Esc back to Network",
                theme.muted);
}

void draw_page_cache(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    if (body.h > 0)
        text_at(buffer, body.x + 1, body.y, body.x + body.w,
                "Page Cache   Enter open   c/Esc close", theme.muted);
    const Rect list{body.x, body.y + 1, body.w, std::max<int64_t>(0, body.h - 1)};
    // The list starts one row below the key hint and is recorded as this frame's list area.
    app.list_rect = list;
    draw_list(buffer, list, app.page.cache_list);
    if (app.page.cache_entries.empty() && list.h > 0)
        text_at(buffer, list.x + 1, list.y, list.x + list.w, "no cached pages yet", theme.muted);
}

// The rows of the body as draw_page lays it out in the last frame: below the
// header, above an open entry box, and below the failure line of a painted page.
static int64_t page_visible_rows(const App& app) {
    const Page_State& page = app.page;
    const bool entry = app.url_edit_mode || page.new_page_mode;
    const bool fail_line = !page.show_source && !page.error_text.empty();
    // This subtracts the header, an open entry box and a FAIL line from the last frame's detail
    // height, with a floor of 1. For example, height 30 with the entry open and an error gives
    // 30-1-3-1 = 25.
    return std::max<int64_t>(1, app.detail_rect.h - 1 - (entry ? 3 : 0) - (fail_line ? 1 : 0));
}

// Scrolling is bounded against the layout of the last frame, so this depends on draw_page having
// set detail_rect.
int64_t page_max_scroll(const App& app) {
    const Page_State& page = app.page;
    if (page.source_text.empty()) return 0;
    const int64_t visible = page_visible_rows(app);
    int64_t rows = 0;
    if (page.show_source) {
        // Raw mode counts newlines plus one, so a trailing newline adds an empty last line. The
        // count is capped like source_lines.
        const auto breaks = std::count(page.source_text.begin(), page.source_text.end(), '\n');
        rows = std::min<int64_t>(static_cast<int64_t>(breaks) + 1, SOURCE_LINES_MAX);
    } else {
        // A painted page is counted by layout_row_count at the last frame's width, with a minimum
        // of 1.
        rows = layout_row_count(page.doc, std::max<int64_t>(1, app.detail_rect.w));
    }
    // For example, 120 rows with 25 visible allow a scroll of up to 95.
    return std::max<int64_t>(0, rows - visible);
}

void page_scroll_to(App& app, int64_t scroll) {
    // The upper bound is never below 0, so the clamp range is always valid.
    app.page.scroll = std::clamp<int64_t>(scroll, 0, page_max_scroll(app));
}

void page_keys(App& app, const Input_Event& event) {
    Page_State& page = app.page;
    // A page step is what the body shows, so paging skips no row.
    const int64_t step = page_visible_rows(app);
    switch (event.kind) {
    case Event_Kind::Up: page_scroll_to(app, page.scroll - 1); break;
    case Event_Kind::Page_Up: page_scroll_to(app, page.scroll - step); break;
    case Event_Kind::Down: page_scroll_to(app, page.scroll + 1); break;
    case Event_Kind::Page_Down: page_scroll_to(app, page.scroll + step); break;
    case Event_Kind::Home: page_scroll_to(app, 0); break;
    case Event_Kind::End: page_scroll_to(app, page_max_scroll(app)); break;
    case Event_Kind::Enter:
        // Enter acts on the focused link or field only in the painted view with the URL entry
        // closed.
        if (!page.show_source && !app.url_edit_mode) page_activate_focus(app);
        break;
    case Event_Kind::Escape:
        // Escape returns to Network only when a page or an error is present and the URL is not
        // being typed.
        if (!app.url_edit_mode && (!page.source_text.empty() || !page.error_text.empty()))
            show_network_tab(app);
        break;
    default: break;
    }
}

