// The texts of one message bubble, and the byte cut the views use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/message_layout.h"
#include "store/conversations.h"

// "..." Sending, ">" Sent, ">>" Delivered, "!" Failed for an outgoing
// message; empty otherwise.
std::string_view message_state_marker(const Stored_Message& message);
// The first 4 bytes of the id as 8 lower-case hex digits.
std::string short_hex_id(const Digest& id);
// At most the first `count` bytes, never part of a character; empty when
// count <= 0.
std::string_view clip_text(std::string_view text, int64_t count);

// The bubble's header: selection mark, reply mark, verification, direction,
// age, hops and state.
std::string message_header(const Stored_Message& message, bool selected);
// The header cut to `width` bytes; an outgoing message's state mark stays at
// its end.
std::string message_header_fit(const Stored_Message& message, bool selected, int64_t width);

// Columns of a bubble in a message pane `pane_width` wide: incoming ones on
// the left, outgoing ones indented by a quarter of the pane.
int64_t bubble_width(int64_t pane_width, Message_Direction direction);
// Rows the message takes in such a pane: header, body lines (at most
// `max_lines`) and the empty row after.
int64_t message_rows(const Stored_Message& message, int64_t pane_width, int64_t max_lines,
                     Message_Layouts* layouts = nullptr);
