// The low-level SHA-256 interface is the only one whose state can be copied cheaply.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "lxmf/stamp_search.h"

#include <algorithm>
#include <vector>

#include "lxmf/crypto.h"

struct Stamp_Search {
    // State after hashing the whole workblock; it is copied for each candidate rather than
    // rehashing the workblock.
    SHA256_CTX after_workblock;
    // The last block of SHA-256(workblock || stamp): room for the stamp, then the padding
    // and the bit length, which are the same for every candidate.
    std::array<uint8_t, SHA256_CBLOCK> last_block{};
    // 2^(256 - cost) as a big-endian number; a digest at most this meets the cost.
    Digest target{};
    // Random bytes drawn in batches, cut into candidates of STAMP_LENGTH bytes; pool_used is the
    // offset of the next unused candidate.
    std::vector<uint8_t> pool;
    std::size_t pool_used = 0;
};

void Stamp_Search_Free::operator()(Stamp_Search* search) const {
    delete search;
}

Stamp_Search_Ptr stamp_search_make(std::span<const uint8_t> workblock, int64_t cost) {
    // A workblock of whole 64-byte blocks leaves the stamp at the start of a fresh block, which
    // the one-block shortcut relies on.
    if (cost <= 0 || cost > STAMP_MAX_COST || workblock.size() % SHA256_CBLOCK != 0) return {};
    Stamp_Search_Ptr search(new Stamp_Search);
    SHA256_Init(&search->after_workblock);
    SHA256_Update(&search->after_workblock, workblock.data(), workblock.size());
    // The bit length counts workblock and stamp: for 768000 bytes it is (768000 + 32) × 8 =
    // 6144256.
    uint64_t bits = (static_cast<uint64_t>(workblock.size()) + STAMP_LENGTH) * 8;
    // The padding marker follows the 32 stamp bytes, and the bit length fills the last 8 bytes,
    // most significant first; 32 + 1 + 8 bytes fit in one block.
    search->last_block[STAMP_LENGTH] = 0x80;
    for (int i = 0; i < 8; i++)
        search->last_block[SHA256_CBLOCK - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    search->target = stamp_cost_target(cost);
    search->pool.resize(STAMP_SEARCH_BATCH * STAMP_LENGTH);
    // Marking the pool as used up makes the first run draw fresh random bytes.
    search->pool_used = search->pool.size();
    return search;
}

void stamp_search_digest(const Stamp_Search& search, std::span<const uint8_t> candidate,
                         Digest& out) {
    SHA256_CTX ctx = search.after_workblock;
    if (candidate.size() != STAMP_LENGTH) {
        // Other lengths take the ordinary update and final path, which gives the same digest more
        // slowly.
        SHA256_Update(&ctx, candidate.data(), candidate.size());
        SHA256_Final(out.data(), &ctx);
        return;
    }
    // A 32-byte stamp and its padding fill exactly one block: one compression.
    std::array<uint8_t, SHA256_CBLOCK> block = search.last_block;
    std::copy(candidate.begin(), candidate.end(), block.begin());
    // The padding is already in the block, so one compression finishes the hash and no final step
    // is needed.
    SHA256_Transform(&ctx, block.data());
    // The eight state words are written out big-endian, four bytes each, to form the 32-byte
    // digest.
    for (std::size_t i = 0; i < 8; i++)
        for (std::size_t j = 0; j < 4; j++)
            out[4 * i + j] = static_cast<uint8_t>(ctx.h[i] >> (24 - 8 * j));
}

bool stamp_search_run(Stamp_Search& search, int64_t limit, int64_t& attempts,
                      std::array<uint8_t, STAMP_LENGTH>& out, bool& failed) {
    failed = false;
    Digest digest;
    for (int64_t i = 0; i < limit; i++) {
        if (search.pool_used == search.pool.size()) {
            // One draw fills the pool with STAMP_SEARCH_BATCH candidates, 512 × 32 = 16384 bytes.
            if (!random_bytes(search.pool)) {
                failed = true;
                return false;
            }
            search.pool_used = 0;
        }
        std::span<const uint8_t> candidate(search.pool.data() + search.pool_used, STAMP_LENGTH);
        search.pool_used += STAMP_LENGTH;
        // Every candidate tried is counted, the one that succeeds included.
        attempts++;
        stamp_search_digest(search, candidate, digest);
        if (bytes_less_or_equal(digest, search.target)) {
            std::copy(candidate.begin(), candidate.end(), out.begin());
            return true;
        }
    }
    return false;
}

bool generate_stamp(std::span<const uint8_t> material, int64_t cost, int64_t rounds,
                    std::vector<uint8_t>& out_stamp, int& out_value) {
    out_stamp.clear();
    out_value = 0;
    if (cost <= 0 || cost > STAMP_MAX_COST || material.size() != MESSAGE_ID_LENGTH) return false;
    std::vector<uint8_t> workblock = stamp_workblock(material, rounds);
    Stamp_Search_Ptr search = stamp_search_make(workblock, cost);
    if (!search) return false;
    std::array<uint8_t, STAMP_LENGTH> stamp;
    int64_t attempts = 0;
    bool failed = false;
    // With an INT64_MAX limit, the loop ends only on a find or a failed random source.
    while (!stamp_search_run(*search, INT64_MAX, attempts, stamp, failed))
        if (failed) return false;
    out_stamp.assign(stamp.begin(), stamp.end());
    // The value is taken by hashing workblock and stamp again in full through stamp_value.
    out_value = stamp_value(workblock, out_stamp);
    return true;
}
