/*
 * Routes mouse events. The wheel scrolls whatever the current tab shows. A left press goes, in
 * order, to the tab bar, to Config's address and identity lines (which copy a hash), to a row of
 * the list pane, or to a click on the shown page. Every hit test reads rectangles that app_draw
 * and the views stored while drawing the last frame, so a click is judged against what is on
 * screen. An open search, or a screen below the minimum size, drops every mouse event.
 */
#include <algorithm>

#include "app/dispatch.h"
#include "app/page.h"
#include "app/frame.h"
#include "app/page_editor.h"
#include "app/messaging.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "ui/clipboard.h"

namespace {

// The wheel amount is added as a row step to whichever pane the tab and the pointer pick. Scroll
// values are clamped at 0, so wheeling past the top leaves them there.
void wheel(App& app, const Input_Event& event) {
    const int64_t w = event.wheel;
    // On Conversations and Interfaces this picks between the list pane and the detail pane.
    const bool in_detail = rect_contains(event.x, event.y, app.detail_rect);
    switch (app.tab) {
    case Tab::Conversations:
        if (in_detail)
            conv_scroll_by(app, w);
        else
            list_move(app.conv_list, w, list_page_step(app));
        break;
    case Tab::Network:
        network_move(app, w, network_visible_rows(app));
        break;
    // The order is: the open cache list, then the editor's preview when the pointer is over it,
    // then the editor text, then the page itself.
    case Tab::Page:
        if (app.page.cache_view_open)
            list_move(app.page.cache_list, w, list_page_step(app));
        else if (app.page.edit_active && rect_contains(event.x, event.y, app.page.edit_preview_rect))
            app.page.edit_preview_scroll = std::min(
                std::max<int64_t>(0, app.page.edit_preview_scroll + w), page_edit_preview_max_scroll(app));
        else if (app.page.edit_active)
            app.page.edit_scroll = std::max<int64_t>(0, app.page.edit_scroll + w);
        else
            page_scroll_to(app, app.page.scroll + w);
        break;
    case Tab::Interfaces:
        if (in_detail)
            app.path_scroll = std::max<int64_t>(0, app.path_scroll + w);
        else
            app.iface_scroll = std::max<int64_t>(0, app.iface_scroll + w);
        break;
    case Tab::Config:
        // An open value editor holds its row: the highlight stays on the
        // setting the value goes to.
        if (!app.config_edit_mode) list_move(app.config_list, w, list_page_step(app));
        break;
    case Tab::Guide: guide_wheel(app, w); break;
    case Tab::Server: list_move(app.server_list, w, list_page_step(app)); break;
    case Tab::Compose: break;
    }
}

// The status shows `done` only when clipboard_copy reports success.
void copy_own_hash(App& app, const std::string& hex, std::string_view done) {
    set_status(app, clipboard_copy(hex) ? done : std::string_view("copy failed"),
               STATUS_MESSAGE_NS);
}

// A left press inside the list pane: the row under the pointer.
void list_click(App& app, int64_t row) {
    const int64_t step = list_page_step(app);
    switch (app.tab) {
    case Tab::Conversations:
        // A clicked conversation is also marked read and jumps to its latest message, as a
        // selection by key would.
        list_select_row(app.conv_list, row, step);
        conv_mark_selected_read(app);
        conv_scroll_to_latest(app);
        break;
    case Tab::Network:
        network_click_row(app, row);
        break;
    case Tab::Page:
        // With the cache view closed, a click in the list pane does nothing on Page.
        if (app.page.cache_view_open) list_select_row(app.page.cache_list, row, step);
        break;
    case Tab::Config:
        if (!app.config_edit_mode) list_select_row(app.config_list, row, step);
        break;
    case Tab::Server: list_select_row(app.server_list, row, step); break;
    default: break;
    }
}

} // namespace

// A rectangle with no width or height contains nothing, so a pane reset to Rect{} never takes a
// click. sat_add keeps x+w from overflowing. With x=2 and w=3, columns 2, 3 and 4 are inside and
// column 5 is not.
bool rect_contains(int64_t x, int64_t y, const Rect& rect) {
    if (rect.w <= 0 || rect.h <= 0) return false;
    return x >= rect.x && x < sat_add(rect.x, rect.w) && y >= rect.y && y < sat_add(rect.y, rect.h);
}

void handle_mouse(App& app, const Input_Event& event) {
    // The overlay covers the body, so the rectangles under it are not what the user sees.
    if (app.search_active) return;
    // The "too small" screen has nothing to click, and the rectangles are
    // those of an older, larger frame.
    if (app.screen_width < MIN_SCREEN_WIDTH || app.screen_height < MIN_SCREEN_HEIGHT) return;
    if (event.wheel != 0) {
        wheel(app, event);
        return;
    }
    // Only a press of button 0 goes on; releases and other buttons stop here.
    if (!event.pressed || event.button != 0) return;
    if (rect_contains(event.x, event.y, app.tab_bar_rect)) {
        tab_bar_click(app, event.x);
        return;
    }
    // These lines are checked before the list pane, so a click on them copies rather than selects.
    if (app.tab == Tab::Config) {
        if (rect_contains(event.x, event.y, app.address_rect)) {
            copy_own_hash(app, session_delivery_hash_hex(app.session), "LXMF address copied");
            return;
        }
        if (rect_contains(event.x, event.y, app.identity_rect)) {
            copy_own_hash(app, session_identity_hash_hex(app.session), "identity copied");
            return;
        }
    }
    if (rect_contains(event.x, event.y, app.list_rect)) {
        // The row is relative to the pane's top: y=5 with list_rect.y=3 gives row 2.
        list_click(app, event.y - app.list_rect.y);
        return;
    }
    if (app.tab == Tab::Page && !app.page.edit_active && !app.page.cache_view_open &&
        rect_contains(event.x, event.y, app.detail_rect))
        page_handle_click(app, event.x, event.y);
}

void tab_bar_click(App& app, int64_t x) {
    // Labels start one column into the bar and are two columns apart. With the bar at x=0 and
    // labels 5 and 7 wide, the first covers columns 1–5 and the second covers 8–14.
    int64_t column = app.tab_bar_rect.x + 1;
    // The labels lie as the tab bar draws them; one that starts past the
    // bar's end is not drawn.
    for (int64_t i = 0; i < TAB_COUNT && column < app.tab_bar_rect.x + app.tab_bar_rect.w; ++i) {
        const int64_t width = static_cast<int64_t>(TAB_LABELS[i].size());
        if (x >= column && x < column + width) {
            const Tab tab = static_cast<Tab>(i);
            set_tab(app, tab);
            prepare_tab(app, tab);
            return;
        }
        column += width + 2;
    }
}
