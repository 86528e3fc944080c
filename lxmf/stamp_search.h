// The fast stamp search: SHA-256 of the workblock is taken once, and each candidate
// only finishes a copy of that state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "lxmf/hex.h"
#include "lxmf/stamp.h"

using Stamp_Search_Ptr = std::unique_ptr<Stamp_Search, Stamp_Search_Free>;

// Candidates drawn from the random source at once.
constexpr std::size_t STAMP_SEARCH_BATCH = 512;

// Hashes the workblock once; it must be a whole number of 64-byte blocks (every round is
// 256 bytes). Empty for a cost outside 1 to 256.
Stamp_Search_Ptr stamp_search_make(std::span<const uint8_t> workblock, int64_t cost);
// SHA-256(workblock || candidate), from the saved state.
void stamp_search_digest(const Stamp_Search& search, std::span<const uint8_t> candidate,
                         Digest& out);
// Tries up to `limit` random candidates, counting each in `attempts`. True with the stamp
// when one meets the cost; false when none did, or when the random source failed (`failed`).
bool stamp_search_run(Stamp_Search& search, int64_t limit, int64_t& attempts,
                      std::array<uint8_t, STAMP_LENGTH>& out, bool& failed);
