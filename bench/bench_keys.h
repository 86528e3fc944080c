// Records of a bus's keys file (destination hash 16, name hash 10, public key 64) as announces of
// lxmf.delivery by fresh keys leave them; the same records for the same seed.
#pragma once

#include "lxmf/crypto.h"
#include "lxmf/destination.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline std::vector<uint8_t> bench_key_records(int count, uint64_t seed = 7) {
    const std::string name = "lxmf.delivery";
    Digest name_hash{}, identity{};
    sha256_digest(std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), name_hash);
    std::mt19937_64 random(seed);
    std::array<uint8_t, 64> key{};
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        for (uint8_t& b : key) b = static_cast<uint8_t>(random());
        sha256_digest(key, identity);
        Hash identity_hash{};
        std::copy_n(identity.begin(), identity_hash.size(), identity_hash.begin());
        const Hash destination = delivery_destination_hash(identity_hash);
        out.insert(out.end(), destination.begin(), destination.begin() + 16);
        out.insert(out.end(), name_hash.begin(), name_hash.begin() + 10);
        out.insert(out.end(), key.begin(), key.end());
    }
    return out;
}
