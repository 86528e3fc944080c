/*
 * Keeps a fixed array of entries, searched linearly by destination. Lookup drops an expired entry
 * as it finds it. Record refreshes an existing entry, or else fills the first invalid slot, or
 * else evicts the least recently used entry. Publishing copies nonzero hop counts into the peer
 * directory.
 */
#include "net/path_cache.h"

#include "store/peer_directory.h"

namespace {

bool expired(const Path_Cache_Entry& e, int64_t now) {
    // Written as a difference, so an entry is already expired at its own deadline: with expires_ns
    // 100 and now 100, 0 < 1 holds.
    return e.expires_ns - now < 1;
}

} // namespace

bool path_cache_lookup(Path_Cache& cache, const Hash& destination, int64_t now,
                       Path_Cache_Entry& out) {
    for (auto& e : cache) {
        if (!e.valid || e.destination != destination) continue;
        if (expired(e, now)) {
            e.valid = false;
            // Record keeps at most one valid entry per destination, so nothing later in the array
            // can match.
            break;
        }
        e.last_used_ns = now;
        out = e;
        return true;
    }
    out = Path_Cache_Entry{};
    return false;
}

void path_cache_record(Path_Cache& cache, const Hash& destination, uint8_t hops, int64_t now) {
    const int64_t expires = now + PATH_CACHE_TTL_NS;
    for (auto& e : cache) {
        if (!e.valid || e.destination != destination) continue;
        if (hops > 0) e.hops = hops;
        e.expires_ns = expires;
        e.last_used_ns = now;
        return;
    }
    Path_Cache_Entry* slot = nullptr;
    for (auto& e : cache) {
        if (!e.valid) {
            slot = &e;
            break;
        }
    }
    // With no invalid slot, the entry with the smallest last_used_ns is replaced, the earliest in
    // the array on ties.
    if (!slot) {
        slot = &cache[0];
        for (auto& e : cache) {
            if (e.last_used_ns < slot->last_used_ns) slot = &e;
        }
    }
    *slot = Path_Cache_Entry{destination, hops, expires, now, true};
}

void path_cache_forget(Path_Cache& cache, const Hash& destination) {
    for (auto& e : cache) {
        if (e.valid && e.destination == destination) {
            e.valid = false;
            return;
        }
    }
}

void path_cache_clear(Path_Cache& cache) {
    cache.fill(Path_Cache_Entry{});
}

void path_cache_publish_hops(const Path_Cache& cache, Directory* directory) {
    if (!directory) return;
    for (const auto& e : cache) {
        if (e.valid && e.hops > 0) directory_set_hops(*directory, e.destination, e.hops);
    }
}
