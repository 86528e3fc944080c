#include <algorithm>

#include "app/dispatch.h"
#include "app/page_editor.h"
#include "app/page_pieces.h"
#include "app/views.h"
#include "net/page_job.h"
#include "ui/theme.h"

void draw_page(App& app, Cell_Buffer& buffer, Rect body) {
    const Rect inner = draw_body_box(app, buffer, body, "page");
    app.detail_rect = inner;
    app.list_rect = Rect{};
    const Theme theme = theme_current();
    Rect rest{inner.x, inner.y + 1, inner.w, std::max<int64_t>(0, inner.h - 1)};
    if (app.page.new_page_mode) rest.h = std::max<int64_t>(0, rest.h - 3);
    if (app.page.cache_view_open) {
        draw_text_span(buffer, rest.x + 1, rest.y, rest.x + rest.w, "Page Cache   Enter open   c/Esc close",
                       theme.muted, theme.bg, 0);
        app.list_rect = Rect{rest.x, rest.y + 1, rest.w, std::max<int64_t>(0, rest.h - 1)};
        draw_list(buffer, app.list_rect, app.page.cache_list);
        if (app.page.cache_entries.empty() && app.list_rect.h > 0)
            draw_text_span(buffer, rest.x + 1, rest.y + 1, rest.x + rest.w, "no cached pages yet",
                           theme.muted, theme.bg, 0);
    } else if (app.page.edit_active) {
        draw_page_editor(app, buffer, rest);
    } else if (!app.page.source_text.empty()) {
        paint_doc(buffer, rest, app.page.doc, app.page.scroll, -1, -1, nullptr);
    }
    if (app.page.new_page_mode)
        draw_input(buffer, Rect{inner.x, inner.y + inner.h - 3, inner.w, 3}, app.page.new_page_input,
                   "new page name (saved under data_dir/pages)", true);
    if (app.page.error_text.empty()) return;
    draw_text_span(buffer, inner.x, inner.y, inner.x + inner.w, app.page.error_text,
                   theme.error, theme.bg, 0);
}

void page_keys(App& app, const Input_Event& event) {
    Page_State& page = app.page;
    const int64_t step = body_page_step(app);
    switch (event.kind) {
    case Event_Kind::Up: page.scroll = std::max<int64_t>(0, page.scroll - 1); break;
    case Event_Kind::Page_Up: page.scroll = std::max<int64_t>(0, page.scroll - step); break;
    case Event_Kind::Down: page.scroll += 1; break;
    case Event_Kind::Page_Down: page.scroll += step; break;
    case Event_Kind::Escape:
        if (!app.url_edit_mode && (!page.source_text.empty() || !page.error_text.empty()))
            show_network_tab(app);
        break;
    default: break;
    }
}

void page_set_error(App& app, std::string_view text) {
    app.page.error_text = text;
    mark_dirty(app);
}

void page_poll_result(App& app) {
    Page_Result result;
    session_page_take(app.session, result);
}

void page_apply_url_edit(App& app) {
    app.url_edit_mode = false;
    input_clear(app.url_input);
}


