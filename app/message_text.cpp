/*
 * Builds the texts of one message bubble: the state mark of an outgoing message, a short hex id
 * for replies, the header line, and the bubble's width and row count in a pane. message_header
 * puts the header together, and message_header_fit cuts it with clip_text so that the state mark
 * stays at the end. message_rows takes its width from bubble_width and its body count from
 * message_body_line_count, and passes the optional layouts cache through unchanged.
 */
#include "app/message_text.h"

#include <algorithm>
#include <cstdio>

#include "app/messaging.h"
#include "micron/utf8.h"
#include "store/display_label.h"
#include "ui/text_width.h"

std::string_view message_state_marker(const Stored_Message& message) {
    if (message.direction != Message_Direction::Outgoing) return "";
    switch (message.state) {
    case Message_State::Sending: return "...";
    case Message_State::Sent: return ">";
    case Message_State::Delivered: return ">>";
    case Message_State::Failed: return "!";
    default: return "";
    }
}

std::string short_hex_id(const Digest& id) {
    char text[9];
    // Nine bytes hold the eight digits and the closing zero; each of the first four bytes prints
    // as two digits.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    return text;
}

std::string_view clip_text(std::string_view text, int64_t count) {
    if (count <= 0) return {};
    const auto cut =
        static_cast<std::size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size())));
    // Half a character would show as a stray mark.
    return text.substr(0, micron_rune_boundary(text, cut));
}

std::string message_header(const Stored_Message& message, bool selected) {
    std::string text = selected ? ">" : " ";
    if (message.has_reply_to) text += "re:" + short_hex_id(message.reply_to) + " ";
    text += message.verified ? "ok" : "?";
    text += message.direction == Message_Direction::Outgoing ? " ->" : " <-";
    const std::string age = relative_time_ago(message.timestamp);
    if (!age.empty()) text += "  " + age;
    text += "  " + hops_label(message.hops, message.hops > 0);
    text += " ";
    text += message_state_marker(message);
    return text;
}

std::string message_header_fit(const Stored_Message& message, bool selected, int64_t width) {
    std::string header = message_header(message, selected);
    const std::string_view mark = message_state_marker(message);
    const int64_t size = static_cast<int64_t>(header.size());
    const int64_t mark_size = static_cast<int64_t>(mark.size());
    // Example: a 30-byte header ending in " >>" with width 20. It is too wide and the 2-byte mark
    // fits, so the header drops its last 3 bytes (the blank and the mark), is cut to 17 bytes and
    // gets " >>" back, 20 bytes in all. With no mark, or a width of 3 or less, the plain cut is
    // used.
    if (size <= width || mark.empty() || width <= mark_size + 1)
        return std::string(clip_text(header, width));
    header.resize(static_cast<std::size_t>(size - mark_size - 1));
    return std::string(clip_text(header, width - mark_size - 1)) + " " + std::string(mark);
}

int64_t bubble_width(int64_t pane_width, Message_Direction direction) {
    int64_t indent, width;
    if (direction == Message_Direction::Outgoing) {
        indent = std::max<int64_t>(pane_width / 4, 1);
        width = pane_width - indent - 1;
    } else {
        indent = 1;
        // Example: a pane 6 wide gives an incoming width of max(4, 8) = 8, which the final min
        // cuts to 5.
        width = std::max<int64_t>(pane_width * 3 / 4, 8);
    }
    // A narrow pane keeps the bubble inside it.
    return std::min(width, pane_width - indent);
}

int64_t message_rows(const Stored_Message& message, int64_t pane_width, int64_t max_lines,
                     Message_Layouts* layouts) {
    const int64_t width = bubble_width(pane_width, message.direction);
    // A bubble with no columns still counts as many rows as a one-line body: header, line and
    // empty row.
    if (width <= 0) return 3;
    return message_body_line_count(message, width, max_lines, layouts) + 2;
}
