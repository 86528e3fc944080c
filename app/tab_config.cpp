#include <string>

#include "app/dispatch.h"
#include "app/views.h"
#include "ui/theme.h"

namespace {

// One labelled hash line; the hash's cells become the click area.
Rect draw_hash_line(Cell_Buffer& buffer, const Rect& inner, int64_t row, std::string_view label,
                    const std::string& hex) {
    if (row >= inner.h) return Rect{};
    const Theme theme = theme_current();
    const int64_t y = inner.y + row;
    const int64_t end = inner.x + inner.w;
    draw_text_span(buffer, inner.x + 1, y, end, label, theme.muted, theme.bg, 0);
    const int64_t x = inner.x + 1 + static_cast<int64_t>(label.size()) + 2;
    if (x >= end) return Rect{};
    draw_text_span(buffer, x, y, end, hex, theme.accent, theme.bg, 0);
    return Rect{x, y, std::min<int64_t>(static_cast<int64_t>(hex.size()), end - x), 1};
}

} // namespace

void draw_config(App& app, Cell_Buffer& buffer, Rect body) {
    Rect inner = draw_body_box(app, buffer, body, "config");
    app.address_rect = Rect{};
    app.identity_rect = Rect{};
    if (app.online) {
        app.address_rect = draw_hash_line(buffer, inner, 0, "Your LXMF Address",
                                          session_delivery_hash_hex(app.session));
        app.identity_rect =
            draw_hash_line(buffer, inner, 1, "Identity", session_identity_hash_hex(app.session));
    }
    const auto [top, rest] = rect_split_top(inner, 3);
    (void)top;
    app.list_rect = rest;
    draw_list(buffer, rest, app.config_list);
}

void config_keys(App& app, const Input_Event& event) {
    switch (event.kind) {
    case Event_Kind::Up: list_move(app.config_list, -1, list_page_step(app)); break;
    case Event_Kind::Down: list_move(app.config_list, 1, list_page_step(app)); break;
    default: break;
    }
}

void refresh_config_entries(App&) {}

void apply_config_edit(App& app) {
    app.config_edit_mode = false;
    input_clear(app.config_input);
}
