// Cleaning of peer-supplied names before they are stored or shown, and hop texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t DISPLAY_LABEL_MAX_RUNES = 64;

// Control characters (C0, DEL, C1) and the line and paragraph separators become
// spaces, bidirectional embeddings, overrides, isolates and direction marks (U+061C
// too) are dropped, invalid UTF-8 bytes become U+FFFD, and at most 64 runes are
// kept. Every name from the network or a file passes here.
std::string sanitize_display_label(std::string_view text);
// The same with another bound on the runes kept, for a longer text from outside
// (a library's reason) shown on a line or written to a log.
std::string sanitize_display_text(std::string_view text, std::size_t max_runes);

// "hops=?" when the count is unknown or 0, else "hops=N".
std::string hops_label(uint8_t hops, bool known);
