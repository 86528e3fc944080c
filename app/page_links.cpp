// Following links, and moving the focus over the links and fields of the
// loaded page.
#include <algorithm>

#include "app/page.h"
#include "micron/layout.h"
#include "micron/resolve.h"

// Resolves the link against the current node. Only page links merge form fields, and their masked
// names go along with the fetch. An external URL is only shown in the status, cut to
// EXTERNAL_SHOWN_MAX bytes. action_destroy runs after every kind, None included.
void page_activate_link(App& app, std::string_view text, std::string_view field_spec) {
    Action a = resolve_link(text, app.page.node, app.page.has_node);
    switch (a.kind) {
    case Action_Kind::Page: {
        std::vector<std::string> masked;
        if (!field_spec.empty()) masked = page_link_merge_request(app, &a.request, field_spec);
        page_fetch(app, a.node, a.path, a.request, false, masked);
        break;
    }
    case Action_Kind::File: file_fetch(app, a.node, a.path, a.request); break;
    case Action_Kind::Lxmf: open_lxmf_peer(app, a.lxmf_hash); break;
    case Action_Kind::External: {
        const std::string_view url = std::string_view(a.url).substr(0, EXTERNAL_SHOWN_MAX);
        set_status(app, "external: " + std::string(url), STATUS_MESSAGE_NS);
        break;
    }
    case Action_Kind::Reject: set_status(app, a.error, STATUS_MESSAGE_NS); break;
    case Action_Kind::None: break;
    }
    action_destroy(&a);
}

// Counts Link and Partial spans in document order and follows the one whose index equals
// focused_link. Nothing happens in the source view or when no link has the focus.
void page_activate_focused_link(App& app) {
    const Page_State& page = app.page;
    if (page.show_source || page.focused_link < 0) return;
    int64_t n = 0;
    for (const Doc_Line& line : page.doc.lines) {
        for (const Span& span : line.spans) {
            if (span.kind != Span_Kind::Link && span.kind != Span_Kind::Partial) continue;
            if (n++ == page.focused_link) {
                // The page may be replaced by what the link starts.
                const std::string url = span.url;
                const std::string spec = span.link_field_spec;
                page_activate_link(app, url, spec);
                return;
            }
        }
    }
}

// A valid focused field takes precedence over links. On a text field the toggle does nothing, and
// the key does not fall through to a link.
void page_activate_focus(App& app) {
    const Page_State& page = app.page;
    if (page.show_source) return;
    if (page.focused_field >= 0 && page.focused_field < static_cast<int64_t>(page.form_fields.size())) {
        page_form_toggle_field(app);
        return;
    }
    page_activate_focused_link(app);
}

// For example, detail_rect.y 2 gives row 3, or 4 when both error_text and source_text are set.
int64_t page_body_top(const App& app) {
    // The failure line above a loaded page moves the painted page down a row.
    const bool fail_line = !app.page.error_text.empty() && !app.page.source_text.empty();
    return app.detail_rect.y + 1 + (fail_line ? 1 : 0);
}

// Fields are tried before links. The url and spec are copied because following the link may
// replace page.hits.
bool page_handle_click(App& app, int64_t x, int64_t y) {
    const Page_State& page = app.page;
    if (page.show_source) return false;
    if (page_form_click(app, x, y)) return true;
    for (const Page_Hit& hit : page.hits) {
        if (hit.url.empty()) continue;
        if (y != page_body_top(app) + hit.row - page.scroll) continue;
        if (x < hit.x0 || x >= hit.x1) continue;
        const std::string url(hit.url);
        const std::string spec(hit.link_field_spec);
        page_activate_link(app, url, spec);
        return true;
    }
    return false;
}

// All links are counted first, then fields, in the order page_focus_set uses.
int64_t page_focusable_count(const App& app) {
    return doc_link_count(app.page.doc) + static_cast<int64_t>(app.page.form_fields.size());
}

// With 3 links and 2 fields, stop 2 is link 2, stop 3 is field 0 and stop 4 is field 1. Setting
// one index always clears the other.
void page_focus_set(App& app, int64_t stop) {
    const int64_t links = doc_link_count(app.page.doc);
    if (stop < links) {
        app.page.focused_link = stop;
        app.page.focused_field = -1;
    } else {
        app.page.focused_link = -1;
        app.page.focused_field = stop - links;
    }
}

// Focus moves by delta over all the stops and wraps in both directions. With count 5 and current
// 1, a delta of -3 gives (1 + -3 + 5) % 5 = 3. Taking delta % count first keeps large steps in
// range. With nothing focused, a backward move starts at the last stop and a forward move at the
// first. A page with no stops clears both indexes.
void page_focus_cycle(App& app, int64_t delta) {
    Page_State& page = app.page;
    const int64_t links = doc_link_count(page.doc);
    const int64_t count = links + static_cast<int64_t>(page.form_fields.size());
    if (count <= 0) {
        page.focused_link = -1;
        page.focused_field = -1;
        return;
    }
    int64_t current = -1;
    if (page.focused_link >= 0)
        current = page.focused_link;
    else if (page.focused_field >= 0)
        current = links + page.focused_field;
    int64_t target;
    if (current >= 0)
        target = (current + delta % count + count) % count;
    else
        target = delta < 0 ? count - 1 : 0;
    page_focus_set(app, target);
    page_scroll_to_focus(app);
}

namespace {

// Scrolls the least needed to bring the row into view. The visible height is detail_rect.h - 1, at
// least 1. With scroll 0 and 10 visible rows, row 15 gives scroll 6, which puts the row on the
// last visible line.
void scroll_to_row(App& app, int64_t row) {
    const int64_t visible = std::max<int64_t>(1, app.detail_rect.h - 1);
    int64_t& scroll = app.page.scroll;
    if (row < scroll)
        scroll = row;
    else if (row >= scroll + visible)
        scroll = std::max<int64_t>(0, row - visible + 1);
}

} // namespace

// The layout is asked, at detail_rect.w (at least 1), for the row of the focused link or field. A
// link takes precedence when both indexes are set.
void page_scroll_to_focus(App& app) {
    if (app.page.focused_link >= 0) {
        page_scroll_to_link(app);
    } else if (app.page.focused_field >= 0) {
        const int64_t width = std::max<int64_t>(1, app.detail_rect.w);
        scroll_to_row(app, layout_row_of_field(app.page.doc, width, app.page.focused_field));
    }
}

void page_scroll_to_link(App& app) {
    if (app.page.focused_link < 0) return;
    const int64_t width = std::max<int64_t>(1, app.detail_rect.w);
    scroll_to_row(app, layout_row_of_link(app.page.doc, width, app.page.focused_link));
}
