// Announces, path requests, the path table and interface records on one bus.
#include "bus_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

// Copies the bytes up to the first NUL, without the terminator, so the expected payload has
// exactly the length handed to announce.
static std::vector<uint8_t> text(const char* s) {
    return {s, s + std::strlen(s)};
}

// Finds the first announce event whose destination is from's delivery hash, or null. The pointer
// points into listener.events and is valid only until more events are recorded.
static const Seen_Event* announce_of(const Test_Node& listener, const Test_Node& from) {
    for (const Seen_Event* e : listener.of_kind(RNS_EVENT_ANNOUNCE))
        if (e->destination() == from.hash) return e;
    return nullptr;
}

TEST(LibrnsAnnounce, ThreeNodesHearAnnounceWithIdentityHopsAndAppData) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node(), c = bus.node();
    auto app = text("app data \x01\x02");
    ASSERT_EQ(rns_destination_announce(a->destination, app.data(), app.size()), 0);
    // Every node must be polled for its events to be recorded, so the sender is pumped along with
    // both listeners.
    ASSERT_TRUE(pump({a.get(), b.get(), c.get()},
                     [&] { return announce_of(*b, *a) && announce_of(*c, *a); }));
    for (Test_Node* n : {b.get(), c.get()}) {
        const Seen_Event* e = announce_of(*n, *a);
        EXPECT_EQ(e->record.destination_len, 16u);
        EXPECT_EQ(e->record.identity_hash_len, 16u);
        EXPECT_EQ(0, std::memcmp(e->record.identity_hash,
                                 identity_file_hash(a->identity_path).data(), 16));
        // All three nodes sit on the same bus directory, so the announce arrives after one hop.
        EXPECT_EQ(e->record.hops, 1);
        EXPECT_EQ(e->payload, app);
    }
    // Polls a for a while so that any frame echoed back to it would have landed before the check.
    settle({a.get()});
    EXPECT_FALSE(a->has(RNS_EVENT_ANNOUNCE)) << "a node never hears its own announce";
}

TEST(LibrnsAnnounce, NodeStartedLaterHearsEarlierAnnounce) {
    Test_Bus bus;
    auto a = bus.node();
    auto app = text("early");
    ASSERT_EQ(rns_destination_announce(a->destination, app.data(), app.size()), 0);
    // This node is made only after the announce was sent, so hearing it shows the announce reaches
    // nodes that join later.
    auto late = bus.node();
    ASSERT_TRUE(pump({a.get(), late.get()}, [&] { return announce_of(*late, *a) != nullptr; }));
    EXPECT_EQ(announce_of(*late, *a)->payload, app);
}

TEST(LibrnsAnnounce, AnnounceWithoutAppData) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return announce_of(*b, *a) != nullptr; }));
    EXPECT_TRUE(announce_of(*b, *a)->payload.empty());
}

// Reads up to 8 entries. Any nonzero status, including a too-small buffer, counts as not known.
static bool path_known(Test_Node& n, const std::array<uint8_t, 16>& dest, Rns_Path_Info* out) {
    Rns_Path_Info table[8];
    uint64_t count = 0;
    if (rns_path_table(n.node, table, 8, &count, -1) != 0) return false;
    for (uint64_t i = 0; i < count; i++) {
        if (std::memcmp(table[i].destination, dest.data(), 16) == 0) {
            if (out) *out = table[i];
            return true;
        }
    }
    return false;
}

TEST(LibrnsAnnounce, PathRequestIsAnsweredAndPathTableFilled) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return path_known(*b, a->hash, nullptr); }));

    // After this call b no longer lists a path to a, as the next line checks, so the path found
    // later must come from the request.
    ASSERT_EQ(rns_node_refresh_paths(b->node, a->hash.data(), 1), 0);
    EXPECT_FALSE(path_known(*b, a->hash, nullptr));
    // Clearing the events makes the check below see only an announce that came in answer to the
    // path request.
    b->events.clear();
    ASSERT_EQ(rns_path_request(b->node, a->hash.data()), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return path_known(*b, a->hash, nullptr); }));
    EXPECT_TRUE(announce_of(*b, *a)) << "the answer is the remembered announce";

    Rns_Path_Info info{};
    ASSERT_TRUE(path_known(*b, a->hash, &info));
    EXPECT_EQ(info.destination_len, 16u);
    EXPECT_EQ(info.next_hop_len, 16u);
    EXPECT_EQ(info.hops, 1);
    EXPECT_STREQ(info.interface, "Local Bus");
    double now = static_cast<double>(time(nullptr));
    // learned must be within 5 seconds of wall-clock time, and expires must lie 7 days, 604800
    // seconds, after learned, within 1 second.
    EXPECT_NEAR(info.learned, now, 5);
    EXPECT_NEAR(info.expires - info.learned, 7 * 24 * 3600.0, 1);
}

TEST(LibrnsAnnounce, PathTableAndInterfacesReportMoreThanCapacity) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node(), c = bus.node();
    // The return values go unchecked here. The pump condition is what confirms that both announces
    // arrived.
    rns_destination_announce(a->destination, nullptr, 0);
    rns_destination_announce(b->destination, nullptr, 0);
    ASSERT_TRUE(pump({a.get(), b.get(), c.get()}, [&] {
        return path_known(*c, a->hash, nullptr) && path_known(*c, b->hash, nullptr);
    }));
    Rns_Path_Info one[1];
    uint64_t count = 0;
    // With room for 1 entry and 2 paths known, the call reports a buffer that is too small, and
    // count still gives the full 2.
    EXPECT_EQ(rns_path_table(c->node, one, 1, &count, -1), RNS_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    Rns_Interface_Info ifaces[4];
    ASSERT_EQ(rns_interfaces(c->node, ifaces, 4, &count), 0);
    // c's configuration names a single bus interface, so exactly one record comes back.
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(ifaces[0].name, "Local Bus");
    EXPECT_STREQ(ifaces[0].type, "UnixBus");
    EXPECT_NE(ifaces[0].online, 0);
    EXPECT_NE(ifaces[0].enabled, 0);
    EXPECT_GT(ifaces[0].rx_bytes, 0u);
    // c heard at least the two announces, from a and from b.
    EXPECT_GE(ifaces[0].rx_packets, 2u);
    EXPECT_GT(ifaces[0].tx_packets, 0u);
    // Even with a capacity of 0, count is set to the number of interfaces.
    EXPECT_EQ(rns_interfaces(c->node, ifaces, 0, &count), RNS_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
}

TEST(LibrnsAnnounce, NodeOnlyOpensSocketsWhileStarted) {
    Temp_Dir dir;
    std::string bus_dir = dir.path + "/bus";
    std::string config = write_bus_config(dir.path, "rns.conf", bus_dir);
    // The node is created but not started, so its interface reports offline until rns_node_start.
    Rns_Node* node = rns_node_create(config.c_str());
    ASSERT_NE(node, nullptr);
    Rns_Interface_Info info[1];
    uint64_t count = 0;
    ASSERT_EQ(rns_interfaces(node, info, 1, &count), 0);
    EXPECT_EQ(info[0].online, 0);
    ASSERT_EQ(rns_node_start(node), 0);
    ASSERT_EQ(rns_interfaces(node, info, 1, &count), 0);
    EXPECT_NE(info[0].online, 0);
    rns_node_stop(node);
    rns_node_destroy(node);
}

TEST(LibrnsAnnounce, UnreadableConfigurationGivesNoNode) {
    Temp_Dir dir;
    // A directory path is given where a configuration file is expected.
    EXPECT_EQ(rns_node_create(dir.path.c_str()), nullptr) << "a directory is no readable file";
    EXPECT_STREQ(rns_version(), "1.5");
}

TEST(LibrnsAnnounce, RecallGivesTheAnnouncedPublicKey) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return announce_of(*b, *a) != nullptr; }));
    std::array<uint8_t, 64> key{};
    uint64_t len = 0;
    // The 64 bytes are the X25519 public key followed by the Ed25519 public key, as
    // identity_file_public_key builds them.
    ASSERT_EQ(rns_identity_recall(b->node, a->hash.data(), key.data(), key.size(), &len), 0);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(key, identity_file_public_key(a->identity_path));

    // Too small a buffer says how much is needed; an unknown destination is not found.
    EXPECT_EQ(rns_identity_recall(b->node, a->hash.data(), key.data(), 32, &len),
              RNS_STATUS_BUFFER_TOO_SMALL);
    // On a buffer that is too small, len still reports the 64 bytes needed.
    EXPECT_EQ(len, 64u);
    std::array<uint8_t, 16> unknown{};
    unknown.fill(0x5a);
    EXPECT_EQ(rns_identity_recall(b->node, unknown.data(), key.data(), key.size(), &len),
              RNS_STATUS_NOT_FOUND);
    // A destination with no recalled key sets len to 0.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(rns_identity_recall(nullptr, a->hash.data(), key.data(), key.size(), &len),
              RNS_STATUS_BAD_ARGUMENT);
}
