// Hashes and their hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr std::size_t HASH_LENGTH = 16;
constexpr std::size_t NAME_HASH_LENGTH = 10;
constexpr std::size_t MESSAGE_ID_LENGTH = 32;

// Identity, destination and node hashes: the first 16 bytes of a SHA-256 digest.
using Hash = std::array<uint8_t, HASH_LENGTH>;
// A full SHA-256 digest, as used for message ids.
using Digest = std::array<uint8_t, MESSAGE_ID_LENGTH>;

int hex_digit_value(char c);
bool is_hex_hash(std::string_view text);
bool hex_to_hash(std::string_view text, Hash& out);
std::string hash_hex(const Hash& hash);
// Lower-case hexadecimal of any byte string.
std::string bytes_hex(std::span<const uint8_t> bytes);
bool hash_equals(const Hash& hash, std::span<const uint8_t> bytes);
