// Byte-string helpers shared by the protocol tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lxmf/hex.h"

// Hexadecimal text to bytes; white space between digit pairs is skipped.
inline std::vector<uint8_t> from_hex(std::string_view text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v = hex_digit_value(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(std::span<const uint8_t> bytes) {
    return bytes_hex(bytes);
}

inline std::vector<uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}
