#include "app/message_text.h"

#include <algorithm>
#include <cstdio>

#include "app/messaging.h"
#include "store/display_label.h"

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
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    return text;
}

std::string_view clip_text(std::string_view text, int64_t count) {
    if (count <= 0) return {};
    return text.substr(
        0, static_cast<std::size_t>(std::min<int64_t>(count, static_cast<int64_t>(text.size()))));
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

std::string message_body(const Stored_Message& message, int64_t count) {
    std::string text;
    if (message.has_reply_to) text += "  ";
    if (!message.title.empty()) {
        text += "[";
        text += clip_text(message.title, count);
        text += "] ";
    }
    text += clip_text(message.content, count);
    return std::string(clip_text(text, count));
}
