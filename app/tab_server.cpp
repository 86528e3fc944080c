#include "app/dispatch.h"
#include "app/views.h"

void draw_server(App& app, Cell_Buffer& buffer, Rect body) {
    const Rect inner = draw_body_box(app, buffer, body, "server");
    draw_list(buffer, inner, app.server_list);
}

void server_keys(App& app, const Input_Event& event) {
    const int64_t rows = list_page_step(app);
    switch (event.kind) {
    case Event_Kind::Up: list_move(app.server_list, -1, rows); break;
    case Event_Kind::Down: list_move(app.server_list, 1, rows); break;
    case Event_Kind::Page_Up: list_move(app.server_list, -rows, rows); break;
    case Event_Kind::Page_Down: list_move(app.server_list, rows, rows); break;
    default: break;
    }
}

void refresh_server_list(App& app) {
    app.served_seen = app.session.page_server.total_served;
}
