#include <algorithm>
#include <optional>
#include <string>

#include "app/message_text.h"
#include "app/messaging.h"
#include "app/views.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

constexpr std::string_view ADDRESS_LABEL = "to (LXMF address)";

// The peer as the lists name it, or "unknown peer".
std::string recipient_label(const App& app, const Hash& peer) {
    std::string label = peer_label(app, peer);
    if (label == hash_hex(peer)) return "unknown peer";
    return label;
}

// Whom the address names, above it: the draft goes there whichever
// conversation was looked at since. The name is cut before the rest.
std::string address_title(const App& app, int64_t box_width) {
    const std::optional<Hash> peer = compose_address(app);
    if (!peer) return std::string(ADDRESS_LABEL);
    const std::string_view to = "to ";
    const std::string_view what = " (LXMF address)";
    const std::string name = recipient_label(app, *peer);
    // The box's corners and the blanks beside its title.
    const int64_t room = box_width - 4 - text_width(to);
    if (text_width(name) + text_width(what) <= room)
        return std::string(to) + name + std::string(what);
    return std::string(to) + std::string(text_truncate_to_width(name, room));
}

} // namespace

void draw_compose(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    draw_box(buffer, body, "compose", true);
    const Rect inner = rect_inset(body, 1);
    const Rect to{inner.x, inner.y, inner.w, 3};
    const Rect message{inner.x, inner.y + 5, inner.w, std::max<int64_t>(inner.h - 6, 3)};
    app.list_rect = to;
    // On a low body the message box runs over the border; only its part
    // inside the body is a place for the mouse.
    app.detail_rect = message;
    app.detail_rect.h = std::clamp<int64_t>(inner.y + inner.h - message.y, 0, message.h);

    draw_input(buffer, to, app.compose_to, address_title(app, to.w), app.compose_focus == 0);
    const std::string method =
        "method: " + std::string(method_display_name(app.compose_method)) + "  (m / Left / Right)";
    draw_text(buffer, inner.x + 1, inner.y + 3, clip_text(method, inner.w - 2),
              app.compose_focus == 1 ? theme.highlight_fg : theme.muted, theme.bg, ATTR_NONE);
    draw_input_lines(buffer, message, app.compose_message, "message", app.compose_focus == 2,
                     app.compose_message_top);
    draw_text(buffer, inner.x, inner.y + inner.h - 1,
              clip_text("Enter send   Tab focus   m cycle method", inner.w), theme.muted, theme.bg,
              ATTR_NONE);
}

void compose_keys(App& app, const Input_Event& event) {
    switch (app.compose_focus) {
    case 0:
        input_handle(app.compose_to, event);
        if (event.kind == Event_Kind::Enter) compose_send(app);
        break;
    case 1: {
        // The keys the method line and the title name: "m", Enter and Right
        // step on, Left steps back.
        const bool m = event.kind == Event_Kind::Rune && (event.rune == 'm' || event.rune == 'M');
        if (event.kind == Event_Kind::Left)
            app.compose_method = method_prev(app.compose_method);
        else if (m || event.kind == Event_Kind::Enter || event.kind == Event_Kind::Right)
            app.compose_method = method_next(app.compose_method);
        else
            break;
        set_status(app, "send method: " + std::string(method_display_name(app.compose_method)),
                   STATUS_MESSAGE_NS);
        break;
    }
    default: {
        // Up and Down move over the rows of the draft, the page keys by the
        // box's rows.
        const int64_t page = std::max<int64_t>(app.detail_rect.h - 2, 1);
        const int64_t rows = event.kind == Event_Kind::Up          ? -1
                             : event.kind == Event_Kind::Down      ? 1
                             : event.kind == Event_Kind::Page_Up   ? -page
                             : event.kind == Event_Kind::Page_Down ? page
                                                                   : 0;
        if (rows != 0) {
            input_lines_move(app.compose_message, app.detail_rect, rows);
            break;
        }
        input_handle_lines(app.compose_message, event);
        if (event.kind == Event_Kind::Enter) compose_send(app);
        break;
    }
    }
}
