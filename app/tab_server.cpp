/*
 * The Server tab lists what the page server serves, shows the selected item's details, and rescans
 * or removes items. refresh_server_list rebuilds the rows of server_list from page_server.items in
 * order, so a row index equals an item index. It also records total_served in served_seen, and
 * draw_server rebuilds whenever that total has moved, which keeps hit counts current. With no
 * items a placeholder row is pushed, and selected_item rejects it because the item count is then
 * 0. server_rescan and server_remove_selected change the items first and then refresh.
 */
#include <algorithm>
#include <string>

#include "app/dispatch.h"
#include "app/frame.h"
#include "app/views.h"
#include "ui/theme.h"

namespace {

constexpr std::string_view NO_SERVED_ROW = "no served pages/files";
constexpr std::string_view NOT_ENABLED = "page server is not enabled";

int64_t item_count(const App& app) {
    return static_cast<int64_t>(app.session.page_server.items.size());
}

// The served item behind the selected row, or -1.
int64_t selected_item(const App& app) {
    const int64_t selected = app.server_list.selected;
    return selected >= 0 && selected < item_count(app) ? selected : -1;
}

} // namespace

void refresh_server_list(App& app) {
    // The selection is kept by index and clamped to the new last row. For example, row 4 of 5
    // becomes row 3 after one removal.
    const int64_t remembered = app.server_list.selected;
    list_clear(app.server_list);
    for (const Served_Item& item : app.session.page_server.items) {
        const std::string size = format_bytes(static_cast<uint64_t>(std::max<int64_t>(item.size, 0)));
        char counts[64];
        // The size is right-aligned in 8 columns before the hit count. A negative size is shown as
        // 0.
        std::snprintf(counts, sizeof counts, "  %8s  hits=%lld", size.c_str(),
                      static_cast<long long>(item.served_count));
        list_push(app.server_list, item.request_path + counts);
    }
    if (app.server_list.items.empty()) list_push(app.server_list, NO_SERVED_ROW);
    const int64_t last = static_cast<int64_t>(app.server_list.items.size()) - 1;
    app.server_list.selected = std::min(std::max<int64_t>(remembered, 0), last);
    // Recording the total here stops draw_server from rebuilding the list on every frame.
    app.served_seen = app.session.page_server.total_served;
}

void server_rescan(App& app) {
    if (!app.session.page_server.enabled) {
        set_status(app, NOT_ENABLED, STATUS_MESSAGE_NS);
        return;
    }
    const int64_t count = page_server_rescan(app.session.page_server);
    refresh_server_list(app);
    set_status(app, "rescan: " + std::to_string(count) + " served", STATUS_MESSAGE_NS);
}

void server_remove_selected(App& app) {
    if (!app.session.page_server.enabled) {
        set_status(app, NOT_ENABLED, STATUS_MESSAGE_NS);
        return;
    }
    const int64_t index = selected_item(app);
    if (index < 0) {
        set_status(app, "select a served item", STATUS_MESSAGE_NS);
        return;
    }
    // The path is copied before removal, since the item is gone once page_server_remove succeeds.
    const std::string request_path =
        app.session.page_server.items[static_cast<std::size_t>(index)].request_path;
    if (!page_server_remove(app.session.page_server, index)) {
        set_status(app, "remove failed", STATUS_MESSAGE_NS);
        return;
    }
    refresh_server_list(app);
    set_status(app, "removed " + request_path, STATUS_MESSAGE_NS);
}

void draw_server(App& app, Cell_Buffer& buffer, Rect body) {
    const Page_Server& server = app.session.page_server;
    // The list is rebuilt inside the draw when hits arrived since the last refresh, so the details
    // below read current items.
    if (server.total_served != app.served_seen) refresh_server_list(app);
    const Theme theme = theme_current();
    draw_box(buffer, body, "server", true);
    const Rect inner = rect_inset(body, 1);
    // The list takes two thirds of the width, capped at 50. For example, inner.w 60 gives 40 and
    // inner.w 120 gives 50.
    const Rect_Split split = rect_split_left(inner, std::min<int64_t>(2 * inner.w / 3, 50));
    const Rect list = split.part;
    const Rect details = split.rest;
    app.list_rect = list;
    app.detail_rect = details;
    draw_list(buffer, list, app.server_list);
    fill_rect(buffer, details.x, details.y, details.w, details.h, ' ', theme.fg, theme.bg);

    const auto line = [&](int64_t row, std::string_view text, Rgb fg) {
        pane_text(buffer, details, row, text, fg);
    };
    if (!server.enabled) {
        // The client never serves; the listener serves this data directory.
        line(0, "Page server is disabled.", theme.error);
        line(2, "Pages are served by", theme.muted);
        line(3, "qel-listen --server", theme.fg);
        line(4, "on this data directory.", theme.muted);
        return;
    }
    line(0, "Total served: " + std::to_string(server.total_served), theme.title);
    const int64_t index = selected_item(app);
    // This also covers the placeholder row, which has no item behind it.
    if (index < 0) {
        line(2, "r rescan", theme.muted);
        return;
    }
    const Served_Item& item = server.items[static_cast<std::size_t>(index)];
    line(2, "request: " + item.request_path, theme.fg);
    line(3, "disk:    " + item.file_path, theme.muted);
    line(4, "size:    " + format_bytes(static_cast<uint64_t>(std::max<int64_t>(item.size, 0))),
         theme.fg);
    line(5, "hits:    " + std::to_string(item.served_count), theme.fg);
    line(7, "r rescan   x delete", theme.muted);
}

void server_keys(App& app, const Input_Event& event) {
    // The page step comes from list_page_step and is passed to list_move as the page size.
    const int64_t rows = list_page_step(app);
    switch (event.kind) {
    case Event_Kind::Up: list_move(app.server_list, -1, rows); break;
    case Event_Kind::Down: list_move(app.server_list, 1, rows); break;
    case Event_Kind::Page_Up: list_move(app.server_list, -rows, rows); break;
    case Event_Kind::Page_Down: list_move(app.server_list, rows, rows); break;
    default: break;
    }
}
