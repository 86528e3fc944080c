#include <algorithm>

#include "app/dispatch.h"
#include "app/views.h"
#include "net/page_job.h"
#include "ui/theme.h"

void draw_page(App& app, Cell_Buffer& buffer, Rect body) {
    const Rect inner = draw_body_box(app, buffer, body, "page");
    app.detail_rect = inner;
    app.list_rect = Rect{};
    if (app.page.error_text.empty()) return;
    const Theme theme = theme_current();
    draw_text_span(buffer, inner.x, inner.y, inner.x + inner.w, app.page.error_text, theme.error,
                   theme.bg, 0);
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

void page_new_apply(App& app) {
    app.page.new_page_mode = false;
    input_clear(app.page.new_page_input);
}

void page_edit_handle_event(App& app, const Input_Event& event) {
    if (event.kind == Event_Kind::Escape) app.page.edit_active = false;
}
