// The texts of one message bubble, and the byte cut the views use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/conversations.h"

// "..." Sending, ">" Sent, ">>" Delivered, "!" Failed for an outgoing
// message; empty otherwise.
std::string_view message_state_marker(const Stored_Message& message);
// The first 4 bytes of the id as 8 lower-case hex digits.
std::string short_hex_id(const Digest& id);
// The first min(length, count) bytes; empty when count <= 0.
std::string_view clip_text(std::string_view text, int64_t count);

// The bubble's header: selection mark, reply mark, verification, direction,
// age, hops and state.
std::string message_header(const Stored_Message& message, bool selected);
// The bubble's body, at most `count` bytes of it: "[title] content", two
// blanks in front for a reply. Only that much of a long message is copied.
std::string message_body(const Stored_Message& message, int64_t count);
