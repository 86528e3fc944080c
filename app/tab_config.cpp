/*
 * Draws the config tab: the settings list on the left, and on the right the version, build, config
 * and RNS paths. When online, the right pane also shows the LXMF address and identity hashes,
 * whose drawn cells are stored in app for clicks to copy. Below these it shows either the edit
 * input or a line of keys. config_keys moves the list selection and runs the entry's action on
 * Enter.
 */
#include <algorithm>
#include <string>

#include "app/config_screen.h"
#include "app/dispatch.h"
#include "app/message_text.h"
#include "app/views.h"
#include "cli/version.h"
#include "ui/theme.h"

namespace {

// One hash on its row; its cells are where a click copies it.
Rect draw_hash(Cell_Buffer& buffer, const Rect& column, int64_t row, const std::string& hex,
               Rgb colour) {
    // An undrawn hash returns an empty rectangle, so no click can land on it.
    if (!pane_text(buffer, column, row, hex, colour)) return Rect{};
    // The width is clipped to the column inside its border: a 32-character hex in a 20-wide column
    // gives 18.
    const int64_t width =
        std::min<int64_t>(static_cast<int64_t>(hex.size()), std::max<int64_t>(column.w - 2, 0));
    return Rect{column.x + 1, column.y + row, width, 1};
}

} // namespace

void draw_config(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    draw_box(buffer, body, "config", true);
    const Rect inner = rect_inset(body, 1);
    // The left column is at most half the inner width and never wider than CONFIG_LEFT_MAX.
    const Rect_Split columns =
        rect_split_left(inner, std::min<int64_t>(inner.w / 2, CONFIG_LEFT_MAX));
    const Rect left = columns.part;
    const Rect right = columns.rest;
    app.list_rect = left;
    app.detail_rect = right;
    draw_list(buffer, left, app.config_list);

    fill_rect(buffer, right.x, right.y, right.w, right.h, ' ', theme.fg, theme.bg);
    auto line = [&](int64_t row, std::string_view text, Rgb colour) {
        pane_text(buffer, right, row, text, colour);
    };
    line(0, version_short(), theme.title);
    line(1, clip_text("commit " + build_commit() + "  built " + build_time(), right.w - 2),
         theme.muted);
    line(3, "Config: " + app.config.config_path, theme.fg);
    line(4, "RNS: " + app.config.rns_config, theme.fg);

    int64_t next = 6;
    // These are reset on every draw, so when offline no stale click area from an earlier frame
    // remains.
    app.address_rect = Rect{};
    app.identity_rect = Rect{};
    if (app.online) {
        line(6, "Your LXMF Address", theme.title);
        app.address_rect =
            draw_hash(buffer, right, 7, session_delivery_hash_hex(app.session), theme.accent);
        line(9, "Your Identity", theme.title);
        app.identity_rect =
            draw_hash(buffer, right, 10, session_identity_hash_hex(app.session), theme.fg);
        line(12, "Click LXMF Address to copy", theme.muted);
        next = 14;
    }
    if (app.config_edit_mode) {
        // A low screen still shows what is typed, over the texts above.
        if (next + 3 > right.h) next = std::max<int64_t>(right.h - 3, 0);
        draw_input(buffer, Rect{right.x, right.y + next, right.w, std::min<int64_t>(3, right.h)},
                   app.config_input,
                   "edit " + std::string(config_setting_name(app.config_edit_row)), true);
        // The hint sits one row below the 3-row input.
        line(next + 4, "Enter apply   Esc cancel", theme.muted);
    } else {
        line(next, "Enter edit/toggle   Restart Network Stack   Ctrl+R announce", theme.muted);
    }
}

void config_keys(App& app, const Input_Event& event) {
    switch (event.kind) {
    // list_page_step gives the page size passed to list_move.
    case Event_Kind::Up: list_move(app.config_list, -1, list_page_step(app)); break;
    case Event_Kind::Down: list_move(app.config_list, 1, list_page_step(app)); break;
    case Event_Kind::Enter: config_activate_entry(app); break;
    default: break;
    }
}
