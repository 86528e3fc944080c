#include "app/message_text.h"

#include <algorithm>
#include <cstdio>

#include "app/messaging.h"
#include "micron/utf8.h"
#include "store/display_label.h"
#include "ui/cell_buffer.h"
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
        width = std::max<int64_t>(pane_width * 3 / 4, 8);
    }
    // A narrow pane keeps the bubble inside it.
    return std::min(width, pane_width - indent);
}

namespace {

// Zero-width runes in a row beyond which only a hostile sender writes.
constexpr int64_t UNSEEN_RUN_MAX = int64_t{1} << 16;

// Lays the body out in `width` columns, handing each rune's bytes to `put`
// with the index of its line, and stops before line `end`; returns the lines
// laid out. Columns are counted as drawn: zero-width marks take none, so a
// run of them never pushes the text after it out of view.
template <typename Put>
int64_t lay_out_body(const Stored_Message& message, int64_t width, int64_t end, Put put) {
    const bool titled = !message.title.empty();
    const std::string_view parts[] = {message.has_reply_to ? "  " : "", titled ? "[" : "",
                                      message.title, titled ? "] " : "", message.content};
    int64_t line = 0;
    int64_t used = 0;
    // Zero-width runes in a row: a cell shows at most two marks, so the rest
    // are passed over rather than kept, however many a peer sends.
    int64_t unseen = 0;
    for (std::string_view rest : parts) {
        while (!rest.empty()) {
            const Utf8_Rune r = text_next_rune(rest);
            const std::string_view bytes = rest.substr(0, r.length);
            rest.remove_prefix(r.length);
            const int w = r.rune == '\n' ? 0 : drawn_rune_width(r.rune);
            if (r.rune == '\n' || (used > 0 && used + w > width)) {
                if (line + 1 >= end) return end;
                ++line;
                used = 0;
                unseen = 0;
                if (r.rune == '\n') continue;
            }
            unseen = w == 0 ? unseen + 1 : 0;
            // Only a hostile sender writes this many in a row: the rest of
            // the message is not laid out, so no frame reads megabytes.
            if (unseen > UNSEEN_RUN_MAX) return line + 1;
            if (unseen > static_cast<int64_t>(CELL_MARKS)) continue;
            put(line, bytes);
            used += w;
        }
    }
    return line + 1;
}

constexpr int64_t MAX_BODY_LINES = int64_t{1} << 20;

} // namespace

std::vector<std::string> message_body_lines(const Stored_Message& message, int64_t width,
                                            int64_t max_lines, int64_t first) {
    max_lines = std::clamp<int64_t>(max_lines, 1, MAX_BODY_LINES);
    width = std::clamp<int64_t>(width, 1, 1 << 16);
    first = std::clamp<int64_t>(first, 0, MAX_BODY_LINES);
    std::vector<std::string> lines(1);
    // Lines before `first` are only counted: scrolling far into a long
    // message keeps none of what it passed.
    const int64_t count =
        lay_out_body(message, width, first + max_lines, [&](int64_t line, std::string_view bytes) {
            if (line < first) return;
            const auto at = static_cast<std::size_t>(line - first);
            if (at >= lines.size()) lines.resize(at + 1);
            lines[at] += bytes;
        });
    lines.resize(static_cast<std::size_t>(std::max<int64_t>(count - first, 1)));
    return lines;
}

int64_t message_body_line_count(const Stored_Message& message, int64_t width, int64_t max_lines) {
    max_lines = std::clamp<int64_t>(max_lines, 1, MAX_BODY_LINES);
    width = std::clamp<int64_t>(width, 1, 1 << 16);
    return lay_out_body(message, width, max_lines, [](int64_t, std::string_view) {});
}

int64_t message_rows(const Stored_Message& message, int64_t pane_width, int64_t max_lines) {
    const int64_t width = bubble_width(pane_width, message.direction);
    if (width <= 0) return 3;
    return message_body_line_count(message, width, max_lines) + 2;
}
