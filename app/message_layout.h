// Where the body lines of long messages begin, kept per bubble width: a frame
// then lays out only the lines it shows, however long the messages around
// them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/conversations.h"

// Lines a body is laid out to at most; what a hostile sender writes past it
// is not shown.
constexpr int64_t MESSAGE_BODY_LINES_MAX = int64_t{1} << 20;

// A place in the body's texts (reply indent, title marks, title, content).
struct Body_Mark {
    uint32_t part = 0;
    uint64_t offset = 0;
};

struct Message_Layout {
    // The message and width it was made for.
    uint64_t serial = 0;
    const char* content = nullptr;
    std::size_t content_size = 0;
    std::size_t title_size = 0;
    bool has_reply_to = false;
    uint64_t sample = 0;
    int64_t width = 0;
    // Body lines, and where every MESSAGE_LAYOUT_MARK_STEP-th one begins.
    int64_t lines = 0;
    std::vector<Body_Mark> marks;
    uint64_t last_used = 0;
};

struct Message_Layouts {
    std::vector<Message_Layout> entries;
    uint64_t uses = 0;
};

// The body laid out in `width` columns: a line feed starts a new line and a
// line wider than the bubble wraps; a zero-width mark takes no column. Lines
// `first` to first + max_lines - 1: line 0 is always there (maybe empty),
// lines past the last are not. Only as much of a long message is read as
// they need; with `layouts` a long one is laid out whole once per width and
// then from the mark nearest the lines asked for.
std::vector<std::string> message_body_lines(const Stored_Message& message, int64_t width,
                                            int64_t max_lines, int64_t first = 0,
                                            Message_Layouts* layouts = nullptr);
// How many lines that layout has, counting no further than `max_lines`.
int64_t message_body_line_count(const Stored_Message& message, int64_t width, int64_t max_lines,
                                Message_Layouts* layouts = nullptr);
