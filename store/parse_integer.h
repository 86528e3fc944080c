// Integer texts of the command line and the configuration file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// An optional "+" or "-", an optional base prefix ("0b", "0o", "0d", "0z",
// "0x": base 2, 8, 10, 12, 16), then digits of that base and underscores,
// which are skipped. The whole text must be consumed, hold at least one
// digit, and fit a signed 64-bit integer.
std::optional<int64_t> parse_integer(std::string_view text);
