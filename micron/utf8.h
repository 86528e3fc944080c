// UTF-8 reading and writing for Micron texts, which may hold any byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr char32_t RUNE_ERROR = 0xFFFD;

// Decodes the rune at `at`; an invalid or cut sequence reads as U+FFFD and is
// one byte long, so every byte is visited once. `at` must be inside the text.
char32_t micron_decode_rune(std::string_view text, std::size_t at, std::size_t& length);
void micron_append_rune(std::string& out, char32_t rune);
// The last position at or before `cut` that does not split a valid sequence,
// so that a text cut there ends on a whole rune.
std::size_t micron_rune_boundary(std::string_view text, std::size_t cut);
