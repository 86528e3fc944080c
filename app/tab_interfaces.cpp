#include <algorithm>

#include "app/views.h"

void draw_interfaces(App& app, Cell_Buffer& buffer, Rect body) {
    draw_body_box(app, buffer, body, "interfaces");
}

void interfaces_keys(App& app, const Input_Event& event) {
    switch (event.kind) {
    case Event_Kind::Up: app.iface_scroll = std::max<int64_t>(0, app.iface_scroll - 1); break;
    case Event_Kind::Down: app.iface_scroll += 1; break;
    case Event_Kind::Page_Up: app.iface_scroll = std::max<int64_t>(0, app.iface_scroll - 3); break;
    case Event_Kind::Page_Down: app.iface_scroll += 3; break;
    default: break;
    }
}

void refresh_iface_cache(App&) {}

void refresh_path_cache(App&) {}
