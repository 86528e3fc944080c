#include <algorithm>

#include "app/dispatch.h"
#include "app/views.h"

void draw_conversations(App& app, Cell_Buffer& buffer, Rect body) {
    const Rect inner = draw_body_box(app, buffer, body, "conversations");
    draw_list(buffer, inner, app.conv_list);
}

void conversations_keys(App& app, const Input_Event& event) {
    switch (event.kind) {
    case Event_Kind::Up: list_move(app.conv_list, -1, list_page_step(app)); break;
    case Event_Kind::Down: list_move(app.conv_list, 1, list_page_step(app)); break;
    case Event_Kind::Page_Up:
        app.message_scroll = std::max<int64_t>(0, app.message_scroll - list_page_step(app));
        break;
    case Event_Kind::Page_Down: app.message_scroll += list_page_step(app); break;
    default: break;
    }
}

void refresh_conv_list(App&) {}

void conv_scroll_to_latest(App&) {}

void send_reply(App& app) {
    app.reply_mode = false;
    app.reply_to_set = false;
    input_clear(app.reply_input);
}

void apply_conv_rename(App& app) {
    app.rename_mode = false;
    input_clear(app.rename_input);
}
