#include <algorithm>
#include <string>

#include "app/views.h"
#include "ui/theme.h"

void draw_compose(App& app, Cell_Buffer& buffer, Rect body) {
    const Rect inner = draw_body_box(app, buffer, body, "compose");
    const Theme theme = theme_current();
    const Rect to{inner.x, inner.y, inner.w, 3};
    // A low body leaves the message box short rather than over the border.
    const Rect message{inner.x, inner.y + 4, inner.w, std::clamp<int64_t>(inner.h - 4, 0, 3)};
    draw_input(buffer, to, app.compose_to, "to", app.compose_focus == 0);
    const std::string method = "method  " + std::string(method_display_name(app.compose_method));
    draw_text_span(buffer, inner.x + 1, inner.y + 3, inner.x + inner.w, method,
                   app.compose_focus == 1 ? theme.accent : theme.fg, theme.bg, 0);
    draw_input(buffer, message, app.compose_message, "message", app.compose_focus == 2);
    app.list_rect = Rect{};
}

void compose_keys(App& app, const Input_Event& event) {
    switch (app.compose_focus) {
    case 0: input_handle(app.compose_to, event); break;
    case 1:
        if (event.kind == Event_Kind::Enter || event.kind == Event_Kind::Left ||
            event.kind == Event_Kind::Right) {
            app.compose_method = method_next(app.compose_method);
            set_status(app, "send method: " + std::string(method_display_name(app.compose_method)),
                       STATUS_MESSAGE_NS);
        }
        break;
    default: input_handle(app.compose_message, event); break;
    }
}
