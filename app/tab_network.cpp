#include "app/dispatch.h"
#include "app/views.h"

void draw_network(App& app, Cell_Buffer& buffer, Rect body) {
    const Rect inner =
        draw_body_box(app, buffer, body, NET_VIEW_LABELS[static_cast<int64_t>(app.net_view)]);
    draw_list(buffer, inner, app.net_list);
}

void network_keys(App& app, const Input_Event& event) {
    const int64_t rows = list_page_step(app);
    switch (event.kind) {
    case Event_Kind::Up: list_move(app.net_list, -1, rows); break;
    case Event_Kind::Down: list_move(app.net_list, 1, rows); break;
    case Event_Kind::Page_Up: list_move(app.net_list, -rows, rows); break;
    case Event_Kind::Page_Down: list_move(app.net_list, rows, rows); break;
    default: break;
    }
}

void refresh_network_if_changed(App& app) {
    app.dir_version_seen = app.directory.version;
    app.filter_gen_seen = app.filter_gen;
}

void show_network_tab(App& app) {
    set_tab(app, Tab::Network);
    refresh_network_if_changed(app);
}

void apply_propagation_hash(App& app) {
    app.prop_hash_mode = false;
    input_clear(app.prop_hash_input);
}
