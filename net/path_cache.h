// The session's small cache of known paths (destination and hop count) that
// stands in front of the network library's path table.
#pragma once

#include <array>
#include <cstdint>

#include "lxmf/hex.h"

struct Directory;

constexpr std::size_t PATH_CACHE_ENTRIES = 15;
constexpr int64_t PATH_CACHE_TTL_NS = 90'000'000'000;

struct Path_Cache_Entry {
    Hash destination{};
    uint8_t hops = 0;
    int64_t expires_ns = 0;
    int64_t last_used_ns = 0;
    bool valid = false;
};

using Path_Cache = std::array<Path_Cache_Entry, PATH_CACHE_ENTRIES>;

// Every operation takes the monotonic time `now` in nanoseconds, so that the
// caller's clock (the session's) decides when entries expire.

// A valid, unexpired entry for the destination; an expired one is dropped.
bool path_cache_lookup(Path_Cache& cache, const Hash& destination, int64_t now,
                       Path_Cache_Entry& out);
// Remembers a path for 90 s; hops 0 keeps a known count.
void path_cache_record(Path_Cache& cache, const Hash& destination, uint8_t hops, int64_t now);
void path_cache_forget(Path_Cache& cache, const Hash& destination);
void path_cache_clear(Path_Cache& cache);
// Copies the known hop counts into the peer directory (which may be absent).
void path_cache_publish_hops(const Path_Cache& cache, Directory* directory);
