/*
 * Draws one frame: a tab bar on the top row, a status bar on the bottom row, and the current tab's
 * body between them. While drawing it stores the screen size and the rectangles that mouse
 * handling tests against. A screen below the minimum size gets only a warning. The bars are drawn
 * after the body and the search overlay.
 */
#include <algorithm>

#include "app/frame.h"
#include "app/search.h"
#include "app/views.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

void draw_body(App& app, Cell_Buffer& buffer, Rect body) {
    switch (app.tab) {
    case Tab::Conversations: draw_conversations(app, buffer, body); break;
    case Tab::Network: draw_network(app, buffer, body); break;
    case Tab::Page: draw_page(app, buffer, body); break;
    case Tab::Interfaces: draw_interfaces(app, buffer, body); break;
    case Tab::Compose: draw_compose(app, buffer, body); break;
    case Tab::Config: draw_config(app, buffer, body); break;
    case Tab::Guide: draw_guide(app, buffer, body); break;
    case Tab::Server: draw_server(app, buffer, body); break;
    }
}

} // namespace

// Clears detail_rect, so a click in a tab drawn with one box never counts as a detail click.
Rect draw_body_box(App& app, Cell_Buffer& buffer, Rect body, std::string_view title) {
    draw_box(buffer, body, title, true);
    const Rect inner = rect_inset(body, 1);
    app.list_rect = inner;
    app.detail_rect = Rect{};
    return inner;
}

// The row is counted from the pane's top; false outside it. Text starts one column in and is cut
// at the pane's right edge.
bool pane_text(Cell_Buffer& buffer, const Rect& pane, int64_t row, std::string_view text, Rgb fg) {
    if (row < 0 || row >= pane.h) return false;
    draw_text_span(buffer, pane.x + 1, pane.y + row, pane.x + pane.w, text, fg, theme_current().bg,
                   ATTR_NONE);
    return true;
}

// A 24-row screen gives 20. Before any frame has been drawn, screen_height is 0 and the stored
// list pane height is used instead.
int64_t body_list_rows(const App& app) {
    // Tab bar, status bar and the box's two borders.
    if (app.screen_height > 0) return std::max<int64_t>(app.screen_height - 4, 1);
    return std::max<int64_t>(app.list_rect.h, 1);
}

void app_draw(Cell_Buffer& buffer, App& app) {
    const Theme theme = theme_current();
    // The size is stored even when too small, so handle_mouse can refuse clicks against an older
    // frame's rectangles.
    app.screen_width = buffer.width;
    app.screen_height = buffer.height;
    if (buffer.width < MIN_SCREEN_WIDTH || buffer.height < MIN_SCREEN_HEIGHT) {
        draw_text(buffer, 0, 0, "terminal too small", theme.error, theme.bg, 0);
        return;
    }
    const Rect screen{0, 0, buffer.width, buffer.height};
    const auto [tab_bar, rest] = rect_split_top(screen, 1);
    const auto [body, status_bar] = rect_split_top(rest, rest.h - 1);
    app.tab_bar_rect = tab_bar;

    draw_body(app, buffer, body);
    if (app.search_active) draw_search_overlay(app, buffer, body);
    // The bars come last, so a view that runs past its body cannot cover them.
    draw_tabs(buffer, tab_bar, TAB_LABELS, static_cast<int64_t>(app.tab));
    // A message said now, or a save still failing, takes the room it needs;
    // the key hints give way.
    std::string_view title = app.title_text;
    std::string_view status = app.status_text;
    std::string status_shown;
    // A status that claims room is fitted to the bar's width, and the title is shortened to fit
    // beside it.
    if (status_claims_room(app)) {
        status_shown = status_for_bar(app, status_bar.w);
        status = status_shown;
        title = title_beside_status(title, status_bar.w, text_width(status));
    }
    draw_status_bar(buffer, status_bar, title, status);
}
