/*
 * Exercises the fixed-slot path cache, which maps a destination hash to a hop count stamped with
 * the time it was recorded. Lookups take the current time and drop an entry once TTL has passed.
 * Recording again renews the slot, and a new destination arriving when the slots are full replaces
 * the least recently used one. Publishing copies only known hop counts into a peer directory.
 * Times are nanoseconds offset from the base T0, and hash_of makes distinct hashes by filling
 * every byte with one value.
 */
#include <gtest/gtest.h>

#include "net/path_cache.h"
#include "store/peer_directory.h"

namespace {

Hash hash_of(uint8_t n) {
    Hash h{};
    h.fill(n);
    return h;
}

constexpr int64_t T0 = 1'000'000'000'000;

TEST(PathCache, RecordsLooksUpAndExpiresAtItsTime) {
    Path_Cache cache{};
    path_cache_record(cache, hash_of(1), 3, T0);
    Path_Cache_Entry e;
    // The expiry boundary is exclusive. At T0 + TTL - 1 the entry is found; at T0 + TTL it counts
    // as expired, and that lookup also frees its slot, as cache[0].valid shows.
    ASSERT_TRUE(path_cache_lookup(cache, hash_of(1), T0 + PATH_CACHE_TTL_NS - 1, e));
    EXPECT_EQ(e.hops, 3);
    // Finding an entry does not extend it: at its expiry it is gone and dropped.
    EXPECT_FALSE(path_cache_lookup(cache, hash_of(1), T0 + PATH_CACHE_TTL_NS, e));
    EXPECT_FALSE(cache[0].valid);
    EXPECT_FALSE(path_cache_lookup(cache, hash_of(2), T0, e));
}

TEST(PathCache, RecordingAgainWithZeroHopsKeepsTheCountAndRenews) {
    Path_Cache cache{};
    path_cache_record(cache, hash_of(1), 4, T0);
    // A hop count of 0 means unknown, so it does not overwrite the stored 4. The second record
    // reuses the same slot instead of adding one, which the count of exactly one valid entry
    // confirms.
    path_cache_record(cache, hash_of(1), 0, T0 + 50'000'000'000);
    Path_Cache_Entry e;
    ASSERT_TRUE(path_cache_lookup(cache, hash_of(1), T0 + 100'000'000'000, e));
    EXPECT_EQ(e.hops, 4);
    int valid = 0;
    for (const auto& entry : cache) valid += entry.valid;
    EXPECT_EQ(valid, 1);
}

TEST(PathCache, SixteenthDestinationReplacesTheLeastRecentlyUsedFrontmostFirst) {
    Path_Cache cache{};
    for (uint8_t i = 0; i < 15; ++i) path_cache_record(cache, hash_of(i + 1), 1, T0);
    // Entry 0 used later; entries 1.. tie at T0, so the frontmost of them (slot 1) goes.
    Path_Cache_Entry e;
    // This lookup at T0+5 marks slot 0 as used later than slots 1 to 14, which all tie at T0. When
    // hash_of(99) arrives at T0+10, the frontmost of the tied slots is replaced: slot 1, which
    // held hash_of(2).
    ASSERT_TRUE(path_cache_lookup(cache, hash_of(1), T0 + 5, e));
    path_cache_record(cache, hash_of(99), 2, T0 + 10);
    EXPECT_EQ(cache[1].destination, hash_of(99));
    EXPECT_TRUE(path_cache_lookup(cache, hash_of(1), T0 + 11, e));
    EXPECT_FALSE(path_cache_lookup(cache, hash_of(2), T0 + 11, e));
}

TEST(PathCache, ForgetAndClear) {
    Path_Cache cache{};
    path_cache_record(cache, hash_of(1), 1, T0);
    path_cache_record(cache, hash_of(2), 1, T0);
    // forget drops one destination and leaves the others; clear empties every slot.
    path_cache_forget(cache, hash_of(1));
    Path_Cache_Entry e;
    EXPECT_FALSE(path_cache_lookup(cache, hash_of(1), T0, e));
    EXPECT_TRUE(path_cache_lookup(cache, hash_of(2), T0, e));
    path_cache_clear(cache);
    EXPECT_FALSE(path_cache_lookup(cache, hash_of(2), T0, e));
}

TEST(PathCache, PublishesOnlyKnownHopCounts) {
    Path_Cache cache{};
    path_cache_record(cache, hash_of(1), 0, T0);
    path_cache_record(cache, hash_of(2), 5, T0);
    // With a null directory, the call must simply return.
    path_cache_publish_hops(cache, nullptr);

    Directory directory;
    directory_init(directory);
    directory_upsert(directory, hash_of(1), Hash{}, Peer_Kind::Lxmf, "a", std::nullopt, 0);
    directory_upsert(directory, hash_of(2), Hash{}, Peer_Kind::Lxmf, "b", std::nullopt, 0);
    // Destination 1 was recorded with 0 (unknown) hops, so nothing is published for it. Its entry
    // keeps hops_known false, and directory_hops reports 0. entries[0] is destination 1 because it
    // was upserted first.
    path_cache_publish_hops(cache, &directory);
    EXPECT_EQ(directory_hops(directory, hash_of(1)), 0);
    EXPECT_FALSE(directory.entries[0].hops_known);
    EXPECT_EQ(directory_hops(directory, hash_of(2)), 5);
    directory_destroy(directory);
}

} // namespace
