// UTF-8 reading and writing for the toolkit's texts, which may hold any byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t REPLACEMENT_RUNE = 0xFFFD;

struct Utf8_Rune {
    uint32_t rune;
    std::size_t length; // bytes consumed, at least 1 for a non-empty text
};

// Decodes the rune at the start of text. A byte that does not start a valid,
// shortest-form sequence of a scalar value reads as U+FFFD and consumes one byte.
// An empty text gives U+FFFD with length 0.
Utf8_Rune utf8_decode(std::string_view text);

// Length of the rune that ends at byte offset end (decoding backwards), at least 1
// when end > 0; 0 when end is 0. An invalid tail counts as one byte.
std::size_t utf8_last_rune_length(std::string_view text, std::size_t end);

// The most of text's first `bytes` bytes that does not end inside a rune: a
// valid sequence the cut would split is left out whole; stray bytes are kept.
std::size_t utf8_cut(std::string_view text, std::size_t bytes);

// Appends the UTF-8 form of rune; a surrogate or a value past U+10FFFF appends U+FFFD.
void utf8_append(std::string& out, uint32_t rune);

// Number of runes in text, an invalid byte counting as one.
std::size_t utf8_rune_count(std::string_view text);
