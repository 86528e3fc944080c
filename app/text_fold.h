// Case-insensitive matching for the search: texts lower-cased rune by rune
// with the simple lower-case mapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The simple lower-case form of a rune (Latin, Greek, Cyrillic, Armenian,
// Georgian and fullwidth Latin letters); other runes map to themselves.
uint32_t rune_to_lower(uint32_t rune);
// The text lower-cased; bytes that are not UTF-8 are kept as they are.
std::string fold_lower(std::string_view text);
// The same into `out`, whose storage is reused.
void fold_lower_into(std::string& out, std::string_view text);
// Whether the lower-cased text holds `needle` (already lower-case) as bytes.
// An empty text holds nothing.
bool contains_fold(std::string_view text, std::string_view needle);
