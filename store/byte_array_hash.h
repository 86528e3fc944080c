// A hash-table hasher for fixed-size byte keys (peer hashes, message ids).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Byte_Array_Hasher {
    // Every byte counts: keys that others chose need not differ in their
    // first bytes.
    template <std::size_t N>
    std::size_t operator()(const std::array<uint8_t, N>& key) const {
        uint64_t v = 1469598103934665603ull;
        for (uint8_t b : key) v = (v ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(v);
    }
};
