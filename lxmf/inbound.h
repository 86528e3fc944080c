// Reading opportunistically delivered messages, whose destination hash may be left out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lxmf/hex.h"
#include "lxmf/message.h"

struct Opportunistic_Candidates {
    // The own delivery hash followed by the data.
    std::vector<uint8_t> with_hash;
    // The data as it came.
    std::span<const uint8_t> as_given;
};

Opportunistic_Candidates opportunistic_candidates(const Hash& own_delivery_hash,
                                                  std::span<const uint8_t> data);
// Tries the data with the own hash prefixed, then as it came.
bool unpack_opportunistic(const Hash& own_delivery_hash, std::span<const uint8_t> data,
                          Lxmf_Message& out);
