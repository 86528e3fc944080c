/*
 * Converts between 16-byte hashes and their 32-digit hexadecimal text, and compares hashes with
 * byte strings.
 */
#include "lxmf/hex.h"

#include <algorithm>

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hex_hash(std::string_view text) {
    // Needs exactly 32 digits in either case, with no prefix or spaces.
    if (text.size() != HASH_LENGTH * 2) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

bool hex_to_hash(std::string_view text, Hash& out) {
    out.fill(0);
    if (!is_hex_hash(text)) return false;
    // Each pair of digits makes one byte, high digit first, so "a3" gives 10*16+3 = 163.
    for (std::size_t i = 0; i < HASH_LENGTH; i++)
        out[i] = static_cast<uint8_t>(hex_digit_value(text[2 * i]) * 16 +
                                      hex_digit_value(text[2 * i + 1]));
    return true;
}

std::string bytes_hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string hash_hex(const Hash& hash) {
    return bytes_hex(hash);
}

bool hash_equals(const Hash& hash, std::span<const uint8_t> bytes) {
    // A byte string of any other length is unequal, and its bytes are read only after the size
    // matches.
    return bytes.size() == HASH_LENGTH && std::equal(hash.begin(), hash.end(), bytes.begin());
}
