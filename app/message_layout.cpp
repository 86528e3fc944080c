#include "app/message_layout.h"

#include <algorithm>
#include <cstring>

#include "ui/cell_buffer.h"
#include "ui/text_width.h"

namespace {

// Zero-width runes in a row beyond which only a hostile sender writes.
constexpr int64_t UNSEEN_RUN_MAX = int64_t{1} << 16;
// Bodies shorter than this are laid out afresh: it costs less than a lookup.
constexpr std::size_t LAYOUT_KEEP_MIN_BYTES = 4096;
constexpr std::size_t LAYOUTS_KEPT = 16;
constexpr int64_t MARK_STEP = 16;
constexpr int64_t FRESH_LINES_MAX = 256;
constexpr std::size_t BODY_PARTS = 5;

using Body_Parts = std::array<std::string_view, BODY_PARTS>;

Body_Parts body_parts(const Stored_Message& message) {
    const bool titled = !message.title.empty();
    return {message.has_reply_to ? "  " : "", titled ? "[" : "", message.title, titled ? "] " : "",
            message.content};
}

// Lays the body out in `width` columns from `from`, the start of line
// `line`, handing each rune's bytes to `put` with the index of its line and
// each new line's start to `begin`, and stops before line `end`; returns the
// lines laid out. Columns are counted as drawn: zero-width marks take none,
// so a run of them never pushes the text after it out of view.
template <typename Put, typename Begin>
int64_t lay_out_body(const Stored_Message& message, int64_t width, Body_Mark from, int64_t line,
                     int64_t end, Put put, Begin begin) {
    const Body_Parts parts = body_parts(message);
    int64_t used = 0;
    // Zero-width runes in a row: a cell shows at most two marks, so the rest
    // are passed over rather than kept, however many a peer sends.
    int64_t unseen = 0;
    for (uint32_t p = from.part; p < BODY_PARTS; ++p) {
        const std::string_view part = parts[p];
        std::size_t at =
            p == from.part ? static_cast<std::size_t>(std::min<uint64_t>(from.offset, part.size()))
                           : 0;
        while (at < part.size()) {
            const Utf8_Rune r = text_next_rune(part.substr(at));
            const std::string_view bytes = part.substr(at, r.length);
            const int w = r.rune == '\n' ? 0 : drawn_rune_width(r.rune);
            if (r.rune == '\n' || (used > 0 && used + w > width)) {
                if (line + 1 >= end) return end;
                ++line;
                used = 0;
                unseen = 0;
                if (r.rune == '\n') {
                    at += r.length;
                    begin(line, Body_Mark{p, at});
                    continue;
                }
                begin(line, Body_Mark{p, at});
            }
            at += r.length;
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

// A few bytes from the start, middle and end of the content, so that a kept
// layout is not taken for another message that happens to sit where it did.
uint64_t content_sample(const std::string& content) {
    uint64_t sample = content.size();
    const std::size_t places[] = {0, content.size() / 2,
                                  content.size() >= 8 ? content.size() - 8 : 0};
    for (std::size_t at : places) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, content.data() + at, std::min<std::size_t>(8, content.size() - at));
        sample = sample * 1099511628211u ^ bytes;
    }
    return sample;
}

bool layout_is_for(const Message_Layout& layout, const Stored_Message& message, int64_t width,
                   uint64_t sample) {
    return layout.width == width && layout.serial == message.serial &&
           layout.content == message.content.data() &&
           layout.content_size == message.content.size() &&
           layout.title_size == message.title.size() &&
           layout.has_reply_to == message.has_reply_to && layout.sample == sample;
}

// The kept layout of a long message at this width; made now when there is
// none and lines past the first `need` are asked for (the first few cost
// less to lay out than the whole). Null for a short message, or with nowhere
// to keep it.
const Message_Layout* kept_layout(const Stored_Message& message, int64_t width, int64_t need,
                                  Message_Layouts* layouts) {
    if (layouts == nullptr || message.content.size() + message.title.size() < LAYOUT_KEEP_MIN_BYTES)
        return nullptr;
    const uint64_t sample = content_sample(message.content);
    ++layouts->uses;
    for (Message_Layout& layout : layouts->entries)
        if (layout_is_for(layout, message, width, sample)) {
            layout.last_used = layouts->uses;
            return &layout;
        }
    if (need <= FRESH_LINES_MAX) return nullptr;
    Message_Layout made;
    made.serial = message.serial;
    made.content = message.content.data();
    made.content_size = message.content.size();
    made.title_size = message.title.size();
    made.has_reply_to = message.has_reply_to;
    made.sample = sample;
    made.width = width;
    made.last_used = layouts->uses;
    made.marks.push_back(Body_Mark{});
    made.lines = lay_out_body(
        message, width, Body_Mark{}, 0, MESSAGE_BODY_LINES_MAX, [](int64_t, std::string_view) {},
        [&made](int64_t line, Body_Mark mark) {
            if (line % MARK_STEP == 0) made.marks.push_back(mark);
        });
    if (layouts->entries.size() < LAYOUTS_KEPT) {
        layouts->entries.push_back(std::move(made));
        return &layouts->entries.back();
    }
    auto oldest = std::min_element(
        layouts->entries.begin(), layouts->entries.end(),
        [](const Message_Layout& a, const Message_Layout& b) { return a.last_used < b.last_used; });
    *oldest = std::move(made);
    return &*oldest;
}

} // namespace

std::vector<std::string> message_body_lines(const Stored_Message& message, int64_t width,
                                            int64_t max_lines, int64_t first,
                                            Message_Layouts* layouts) {
    max_lines = std::clamp<int64_t>(max_lines, 1, MESSAGE_BODY_LINES_MAX);
    width = std::clamp<int64_t>(width, 1, 1 << 16);
    first = std::clamp<int64_t>(first, 0, MESSAGE_BODY_LINES_MAX);
    // Lines before `first` are only counted: scrolling far into a long
    // message keeps none of what it passed. A kept layout starts at the mark
    // before `first` instead.
    Body_Mark from;
    int64_t line = 0;
    if (const Message_Layout* layout = kept_layout(message, width, first + max_lines, layouts)) {
        if (first >= layout->lines && first > 0) return {};
        const auto step = static_cast<std::size_t>(first / MARK_STEP);
        if (step < layout->marks.size()) {
            from = layout->marks[step];
            line = static_cast<int64_t>(step) * MARK_STEP;
        }
    }
    std::vector<std::string> lines(1);
    const int64_t count = lay_out_body(
        message, width, from, line, first + max_lines,
        [&](int64_t at_line, std::string_view bytes) {
            if (at_line < first) return;
            const auto at = static_cast<std::size_t>(at_line - first);
            if (at >= lines.size()) lines.resize(at + 1);
            lines[at] += bytes;
        },
        [](int64_t, Body_Mark) {});
    // Line 0 is there even when empty; a first line past the last has none.
    lines.resize(static_cast<std::size_t>(std::max<int64_t>(count - first, first == 0 ? 1 : 0)));
    return lines;
}

int64_t message_body_line_count(const Stored_Message& message, int64_t width, int64_t max_lines,
                                Message_Layouts* layouts) {
    max_lines = std::clamp<int64_t>(max_lines, 1, MESSAGE_BODY_LINES_MAX);
    width = std::clamp<int64_t>(width, 1, 1 << 16);
    if (const Message_Layout* layout = kept_layout(message, width, max_lines, layouts))
        return std::min(layout->lines, max_lines);
    return lay_out_body(
        message, width, Body_Mark{}, 0, max_lines, [](int64_t, std::string_view) {},
        [](int64_t, Body_Mark) {});
}
