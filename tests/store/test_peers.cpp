/*
 * Tests the in-memory peer directory without a spill file. They check how directory_upsert_at adds
 * or refreshes an entry and which changes raise the version counter, and how the label, cost, key
 * and hops look-ups behave. They also cover eviction once 256 peers are held, and adding the
 * configured propagation node. The announce helper fixes the identity to hash_of(1), so only the
 * fields under test vary.
 */
#include "store/peer_directory.h"
#include "store/peer_file.h"

#include "store_fixture.h"

namespace {

void announce(Directory& d, uint32_t n, double now, std::string_view name = "peer",
              Peer_Kind kind = Peer_Kind::Lxmf, std::optional<int64_t> cost = std::nullopt,
              uint8_t hops = 0) {
    directory_upsert_at(d, hash_n(n), hash_of(1), kind, name, cost, hops, now);
}

} // namespace

TEST(Peer_Directory, KnownPeerUpdates) {
    Directory d;
    directory_init(d);
    // The first announce adds the entry at version 1, and its nonzero hop count marks hops as
    // known.
    announce(d, 1, 10.0, "Alice", Peer_Kind::Lxmf, 8, 3);
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.version, 1);
    EXPECT_TRUE(d.entries[0].hops_known);

    // Same name, identity and kind: a new cost, time and hop count change no version.
    announce(d, 1, 20.0, "Alice", Peer_Kind::Lxmf, 9, 4);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.entries[0].stamp_cost, 9);
    EXPECT_EQ(d.entries[0].last_seen, 20.0);
    EXPECT_EQ(d.entries[0].hops, 4);

    // No cost clears the stored one; hops 0 keeps the known count; empty name keeps the name.
    announce(d, 1, 30.0, "", Peer_Kind::Lxmf, std::nullopt, 0);
    EXPECT_FALSE(d.entries[0].stamp_cost);
    EXPECT_EQ(d.entries[0].hops, 4);
    EXPECT_TRUE(d.entries[0].hops_known);
    EXPECT_EQ(d.entries[0].name, "Alice");
    EXPECT_EQ(d.version, 1);

    // A name of control characters becomes spaces, and that is a change.
    announce(d, 1, 40.0, "\x01\x02");
    EXPECT_EQ(d.entries[0].name, "  ");
    EXPECT_EQ(d.version, 2);

    // Another kind or identity is a change too.
    announce(d, 1, 50.0, "  ", Peer_Kind::Node);
    EXPECT_EQ(d.version, 3);
    // The same destination with identity hash_of(9) instead of hash_of(1) is updated in place:
    // still one entry, and the version becomes 4.
    directory_upsert_at(d, hash_n(1), hash_of(9), Peer_Kind::Node, "", std::nullopt, 0, 60.0);
    EXPECT_EQ(d.version, 4);
    EXPECT_EQ(d.entries.size(), 1u);
}

TEST(Peer_Directory, NewPeersCountsAndLabels) {
    Directory d;
    directory_init(d);
    EXPECT_EQ(directory_count_kind(d, Peer_Kind::Lxmf), 0);
    // The escape and bell bytes each become a space, while the printable "]0;evil" between them
    // stays.
    announce(d, 1, 1.0, "\x1b]0;evil\x07", Peer_Kind::Lxmf);
    announce(d, 2, 2.0, "", Peer_Kind::Propagation, std::nullopt, 0);
    announce(d, 3, 3.0, "node", Peer_Kind::Node);
    // The Propagation peer makes other_count 1, so neither the Lxmf nor the Node peer adds to it.
    EXPECT_EQ(d.other_count, 1);
    EXPECT_EQ(directory_count_kind(d, Peer_Kind::Node), 1);
    EXPECT_EQ(d.entries[0].name, " ]0;evil ");
    EXPECT_FALSE(d.entries[1].hops_known);
    // A first announce with hops 0 leaves hops unknown, so the label shows "hops=?" instead of a
    // count.
    EXPECT_EQ(peer_hops_label(d.entries[1]), "hops=?");
    // A peer with an empty name, or a hash not in the directory, is labelled by its hex hash.
    EXPECT_EQ(directory_label(d, hash_n(2)), hash_hex(hash_n(2)));
    EXPECT_EQ(directory_label(d, hash_n(9)), hash_hex(hash_n(9)));
    EXPECT_EQ(directory_label(d, hash_n(3)), "node");
    EXPECT_FALSE(directory_stamp_cost(d, hash_n(3)));
    EXPECT_TRUE(directory_peer_key(d, hash_n(3)).empty());
    EXPECT_EQ(directory_hops(d, hash_n(42)), 0);
}

TEST(Peer_Directory, SetHops) {
    Directory d;
    directory_init(d);
    announce(d, 1, 1.0);
    int64_t v = d.version;
    // Hops 0 changes nothing. A new nonzero count raises the version once, and neither repeating
    // it nor naming an absent peer raises it again.
    directory_set_hops(d, hash_n(1), 0);
    EXPECT_EQ(d.version, v);
    directory_set_hops(d, hash_n(1), 3);
    EXPECT_EQ(d.version, v + 1);
    EXPECT_EQ(directory_hops(d, hash_n(1)), 3);
    directory_set_hops(d, hash_n(1), 3);
    directory_set_hops(d, hash_n(7), 3);
    EXPECT_EQ(d.version, v + 1);
}

TEST(Peer_Directory, The257thPeerWithoutAFileEvictsTheOldestForGood) {
    Directory d;
    directory_init(d);
    // Peers 5 and 9 are last seen at 50.0 and the rest at 100.0, and each new peer raises the
    // version, reaching 256.
    for (uint32_t i = 0; i < 256; i++) announce(d, i, 100.0 + (i == 5 || i == 9 ? -50.0 : 0));
    EXPECT_EQ(d.version, 256);
    // The 257th peer removes peer 5 and is appended at the end, and the version rises by two, to
    // 258.
    announce(d, 1000, 200.0);
    ASSERT_EQ(d.entries.size(), 256u);
    EXPECT_EQ(d.version, 258);
    // Of the two equally oldest, the earlier in the list goes; the rest keep their order.
    EXPECT_EQ(d.entries[4].hash, hash_n(4));
    EXPECT_EQ(d.entries[5].hash, hash_n(6));
    EXPECT_EQ(d.entries[8].hash, hash_n(9));
    EXPECT_EQ(d.entries.back().hash, hash_n(1000));
    // With no spill file the evicted peer is not counted as spilled.
    EXPECT_EQ(d.spill_count, 0);
}

TEST_F(Store_Test, PropagationNodeIsAddedOnceAndLabelled) {
    Directory d;
    directory_init(d);
    // Before a node is configured the label is a hint, and ensuring with a null or unset config
    // adds no entry.
    EXPECT_EQ(config_propagation_label(config, d), "none (select in Network > Propagation)");
    directory_ensure_propagation_node(d, nullptr);
    directory_ensure_propagation_node(d, &config);
    EXPECT_TRUE(d.entries.empty());

    config_set_propagation_node(config, hash_n(77));
    std::string hex = hash_hex(hash_n(77));
    EXPECT_EQ(config_propagation_label(config, d), hex);
    // Once configured, ensuring adds an entry named "propagation" whose identity is the node hash,
    // and the label puts that name after the hex and two spaces.
    directory_ensure_propagation_node(d, &config);
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].name, "propagation");
    EXPECT_EQ(d.entries[0].identity_hash, hash_n(77));
    EXPECT_EQ(d.entries[0].kind, Peer_Kind::Propagation);
    EXPECT_EQ(d.other_count, 1);
    EXPECT_EQ(config_propagation_label(config, d), hex + "  propagation");

    // A real announce for hash 77 renames the entry "Relay". Ensuring again finds it, so no second
    // entry is added and the version stays.
    announce(d, 77, 5.0, "Relay", Peer_Kind::Propagation);
    int64_t v = d.version;
    directory_ensure_propagation_node(d, &config);
    EXPECT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].name, "Relay");
    EXPECT_EQ(d.version, v);
}
