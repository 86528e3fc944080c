#include <algorithm>

#include "app/dispatch.h"
#include "app/list_filter.h"
#include "app/message_text.h"
#include "app/messaging.h"
#include "app/views.h"
#include "net/sync_job.h"
#include "store/config_load.h"
#include "store/display_label.h"
#include "ui/text_width.h"
#include "ui/theme.h"

namespace {

constexpr int64_t REPLY_NAME_COLUMNS_MIN = 8;

// Whom the reply goes to and by which method (chosen on Compose), named
// where it is typed; the name is cut so the whole title fits the box's edge.
std::string reply_box_title(const App& app, int64_t box_width) {
    std::string via = " via " + std::string(method_display_name(send_method_in_use(app)));
    const Conversation* c = reply_conversation(app);
    if (c == nullptr) return "reply" + via;
    const std::string_view to = "reply to ";
    const std::string label = sanitize_display_label(conversation_label(app.directory, *c));
    int64_t room = box_width - 4 - text_width(to) - text_width(via);
    // In a narrow box the recipient matters more than the method.
    if (room < REPLY_NAME_COLUMNS_MIN) {
        room += text_width(via);
        via.clear();
    }
    return std::string(to) + std::string(text_truncate_to_width(label, room)) + via;
}

struct Bubble_Colours {
    Rgb header_fg;
    Rgb body_fg;
    Rgb bg;
};

// One message: header row, body rows (as many as fit), and the empty row
// after, less the first `skip` rows scrolled above the pane; returns the row
// after it. The rows match message_rows, which the scrolling counts by.
int64_t draw_bubble(const App& app, Cell_Buffer& buffer, const Rect& pane, int64_t row,
                    int64_t bottom, const Stored_Message& message, bool selected, int64_t skip) {
    const Theme& theme = theme_current();
    const int64_t width = bubble_width(pane.w, message.direction);
    if (width <= 0) return row + 3;
    int64_t column;
    Bubble_Colours colours;
    if (message.direction == Message_Direction::Outgoing) {
        column = pane.x + std::max<int64_t>(pane.w / 4, 1);
        colours = {theme.accent, theme.fg, theme.highlight_bg};
    } else {
        column = pane.x + 1;
        colours = {theme.muted, theme.fg, theme.input_bg};
    }
    const int64_t end = column + width;
    if (skip <= 0) {
        fill_rect(buffer, column, row, width, 1, ' ', colours.header_fg, colours.bg);
        draw_text_span(buffer, column, row, end, message_header_fit(message, selected, width),
                       colours.header_fg, colours.bg, ATTR_NONE);
        ++row;
    }
    // Only the lines that fit are laid out: a message of megabytes costs no
    // more than a short one. A top on the empty row after the body has none.
    for (const std::string& line : message_body_lines(
             message, width, bottom - row, std::max<int64_t>(skip - 1, 0), &app.message_layouts)) {
        if (row >= bottom) break;
        fill_rect(buffer, column, row, width, 1, ' ', colours.body_fg, colours.bg);
        draw_text_span(buffer, column, row, end, line, colours.body_fg, colours.bg, ATTR_NONE);
        ++row;
    }
    return row + 1;
}

void draw_filter_lines(App& app, Cell_Buffer& buffer, const Rect& pane) {
    const Theme& theme = theme_current();
    const std::string_view typed = trim_unicode_space(input_text(app.conv_filter_input));
    const std::string line = "filter: " + std::string(typed.empty() ? "..." : typed);
    pane_text(buffer, pane, 0, clip_text(line, pane.w - 2), theme.highlight_fg);
    const std::string sync = session_sync_status_line(app.session, &app.config);
    if (!sync.empty())
        pane_text(buffer, pane, 1, clip_text("sync: " + sync, pane.w - 2), theme.muted);
}

} // namespace

void draw_conversations(App& app, Cell_Buffer& buffer, Rect body) {
    const Theme& theme = theme_current();
    draw_box(buffer, body, "conversations", true);
    const Rect inner = rect_inset(body, 1);
    const int64_t w = inner.w;
    const int64_t list_width =
        std::min(std::max<int64_t>(w / 3, 32), std::max<int64_t>(std::min<int64_t>(w / 2, 48), 24));
    const auto [list_pane, pane] = rect_split_left(inner, list_width);
    app.list_rect = list_pane;
    if (app.conv_list_width != list_pane.w) {
        app.conv_list_width = list_pane.w;
        refresh_conv_list(app);
    }

    const bool filter_shown =
        app.conv_filter_mode || !trim_unicode_space(input_text(app.conv_filter_input)).empty();
    const int64_t filter_rows = filter_shown ? 2 : 0;
    const bool box_shown = app.reply_mode || app.rename_mode;
    const int64_t box_rows = box_shown ? 3 : 0;
    int64_t top = pane.y;
    int64_t height = pane.h;
    if (filter_shown && pane.h > filter_rows + box_rows + 2) {
        top = pane.y + 2;
        height = pane.h - 2;
    }
    if (box_shown && height > box_rows + 1) height -= 3;
    app.detail_rect = Rect{pane.x, top, pane.w, height};

    draw_list(buffer, list_pane, app.conv_list);
    fill_rect(buffer, pane.x, pane.y, pane.w, pane.h, ' ', theme.fg, theme.bg);
    if (filter_shown) draw_filter_lines(app, buffer, pane);

    if (app.conversations.items.empty()) {
        pane_text(buffer, pane, top - pane.y, "No conversations yet", theme.muted);
        return;
    }
    const int64_t index = selected_conversation_index(app);
    if (index < 0) {
        pane_text(buffer, pane, top - pane.y, "Select a conversation", theme.muted);
        return;
    }
    // Only the messages in view are looked at.
    const auto& messages = app.conversations.items[static_cast<std::size_t>(index)].messages;
    const int64_t n = static_cast<int64_t>(messages.size());
    const int64_t bottom = top + height;
    // A resize may have left the scroll past the last pageful.
    conv_clamp_message_scroll(app);
    for (int64_t i = app.message_scroll, row = top, skip = app.message_row_scroll;
         i < n && row < bottom; ++i, skip = 0)
        row = draw_bubble(app, buffer, pane, row, bottom, messages[static_cast<std::size_t>(i)],
                          app.selected_message == i, skip);

    const Rect box{pane.x, pane.y + pane.h - 3, pane.w, 3};
    if (app.rename_mode)
        draw_input(buffer, box, app.rename_input, "rename", true);
    else if (app.reply_mode)
        draw_input(buffer, box, app.reply_input, reply_box_title(app, box.w), true);
}

void conversations_keys(App& app, const Input_Event& event) {
    switch (event.kind) {
    case Event_Kind::Up:
    case Event_Kind::Down:
        list_move(app.conv_list, event.kind == Event_Kind::Up ? -1 : 1, list_page_step(app));
        conv_mark_selected_read(app);
        conv_scroll_to_latest(app);
        break;
    case Event_Kind::Page_Up: conv_page_message_scroll(app, false); break;
    case Event_Kind::Page_Down: conv_page_message_scroll(app, true); break;
    case Event_Kind::Home:
        app.message_scroll = 0;
        app.message_row_scroll = 0;
        conv_note_message_places(app);
        break;
    case Event_Kind::End: conv_scroll_to_end(app); break;
    case Event_Kind::Enter: start_reply(app); break;
    default: break;
    }
}
