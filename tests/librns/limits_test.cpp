// A misbehaving peer on the bus: what it can make a node hold stays within fixed caps, and
// what stops moving is let go after its time-out, reached here by moving the library's clock.
#include "librns_testing.h"
#include "raw_peer.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t MiB = 1 << 20;

std::vector<Bytes> frames_of(const std::vector<Bytes>& frames, uint8_t type) {
    std::vector<Bytes> out;
    for (const Bytes& f : frames)
        if (f.size() >= 24 && f[4] == type) out.push_back(f);
    return out;
}

Tag random_tag() {
    Tag t{};
    RAND_bytes(t.data(), 16);
    return t;
}

// A node and a raw peer on a fresh bus, the peer knowing the node's tag.
struct Node_And_Peer {
    Test_Bus bus;
    std::unique_ptr<Test_Node> node = bus.node();
    Tag tag = node_tag(bus, *node);
    Raw_Peer peer{bus.bus_dir};

    void send(const Bytes& f) { peer.deliver(*node, tag, f); }
    // Polls the node a while and returns the frames the peer got meanwhile.
    std::vector<Bytes> settle_and_drain(double seconds = 0.2) {
        return collect({&peer}, seconds);
    }
    // Polls the node a while, the peers reading all along (their queues are short).
    std::vector<Bytes> collect(const std::vector<Raw_Peer*>& peers, double seconds) {
        std::vector<Bytes> frames;
        for (int i = 0; i < seconds * 100; i++) {
            settle({node.get()}, 0.01);
            for (Raw_Peer* p : peers)
                for (Bytes& f : p->drain()) frames.push_back(std::move(f));
        }
        return frames;
    }
};

} // namespace

// Resources are started on links of the peer, one after another; all but the last fit.
TEST(LibrnsLimits, ResourcePastTheCapsClosesItsLink) {
    struct Start {
        std::size_t link;
        uint64_t total;
    };
    struct Case {
        const char* name;
        std::size_t links;
        std::vector<Start> starts;
    };
    std::vector<Case> cases = {
        {"one larger than 32 MiB", 1, {{0, 32 * MiB}, {0, 32 * MiB + 1}}},
        {"a fifth on one link", 1, {{0, MiB}, {0, MiB}, {0, MiB}, {0, MiB}, {0, MiB}}},
        {"past 64 MiB on one link", 1, {{0, 32 * MiB}, {0, 32 * MiB}, {0, MiB}}},
        {"past 128 MiB on the node", 3,
         {{0, 32 * MiB}, {0, 32 * MiB}, {1, 32 * MiB}, {1, 32 * MiB}, {2, MiB}}},
        {"a 33rd on the node", 9, {}},
    };
    for (std::size_t l = 0; l < 8; l++)
        for (int i = 0; i < 4; i++) cases.back().starts.push_back({l, MiB});
    cases.back().starts.push_back({8, MiB});

    for (const Case& c : cases) {
        Node_And_Peer np;
        std::vector<Tag> links;
        for (std::size_t i = 0; i < c.links; i++) links.push_back(np.peer.open_link(*np.node, np.tag));
        for (const Tag& l : links) ASSERT_NE(l, Tag{}) << c.name;
        for (const Start& s : c.starts)
            np.send(np.peer.resource_part(links[s.link], random_tag(), s.total, 0, 100));
        auto closes = frames_of(np.settle_and_drain(0.3), 5);
        ASSERT_EQ(closes.size(), 1u) << c.name;
        EXPECT_EQ(frame_link(closes[0]), links[c.starts.back().link]) << c.name;
        EXPECT_EQ(close_reason(closes[0]), "resource too large") << c.name;
        EXPECT_EQ(np.node->of_kind(RNS_EVENT_RESOURCE_PROGRESS).size(), c.starts.size() - 1)
            << c.name;
    }
}

// A resource whose parts stop coming is dropped after the link time-out, and its room is free.
TEST(LibrnsLimits, StalledResourceIsDroppedAndFreesItsRoom) {
    Node_And_Peer np;
    Tag link = np.peer.open_link(*np.node, np.tag);
    Tag first = random_tag();
    np.send(np.peer.resource_part(link, first, 32 * MiB, 0, 100));
    np.send(np.peer.resource_part(link, random_tag(), 32 * MiB, 0, 100));
    // Waited for by count, not for a set time: a loaded machine is slow to take them.
    auto progress_reaches = [&](std::size_t n) {
        return pump({np.node.get()},
                    [&] { return np.node->of_kind(RNS_EVENT_RESOURCE_PROGRESS).size() >= n; });
    };
    ASSERT_TRUE(progress_reaches(2));
    ASSERT_EQ(np.node->of_kind(RNS_EVENT_RESOURCE_PROGRESS).size(), 2u);

    rns_testing_clock_advance(14);
    np.send(np.peer.resource_part(link, first, 32 * MiB, 100, 100));
    ASSERT_TRUE(progress_reaches(3)) << "still arriving";

    rns_testing_clock_advance(15);
    settle({np.node.get()});
    np.send(np.peer.resource_part(link, first, 32 * MiB, 200, 100));
    np.send(np.peer.resource_part(link, random_tag(), 32 * MiB, 0, 100));
    np.send(np.peer.resource_part(link, random_tag(), 32 * MiB, 0, 100));
    EXPECT_TRUE(frames_of(np.settle_and_drain(), 5).empty()) << "both dropped, room for two more";
    EXPECT_EQ(np.node->of_kind(RNS_EVENT_RESOURCE_PROGRESS).size(), 5u)
        << "the dropped one does not go on";
}

// The node links to a raw peer that accepts and then never reads.
class LibrnsDeafPeer : public ::testing::Test {
protected:
    Node_And_Peer np;

    Rns_Link* link_to(Raw_Peer& peer) {
        np.node->events.clear();
        peer.deliver(*np.node, np.tag, peer.announce({}, false));
        EXPECT_TRUE(pump({np.node.get()}, [&] { return np.node->has(RNS_EVENT_ANNOUNCE); }));
        Rns_Link* link = rns_link_open(np.node->node, peer.dest.data());
        Bytes request = peer.receive(*np.node, 3);
        peer.deliver(*np.node, np.tag, peer.link_frame(4, frame_link(request)));
        EXPECT_TRUE(
            pump({np.node.get()}, [&] { return np.node->has(RNS_EVENT_LINK_ESTABLISHED); }));
        return link;
    }

    std::string closed_reason() {
        pump({np.node.get()}, [&] { return np.node->has(RNS_EVENT_LINK_CLOSED); }, 2);
        auto closed = np.node->of_kind(RNS_EVENT_LINK_CLOSED);
        return closed.empty() ? "" : closed[0]->reason();
    }
};

TEST_F(LibrnsDeafPeer, QueuePastItsCapClosesThePeersLinks) {
    Rns_Link* link = link_to(np.peer);
    Bytes data(20 * MiB, 0x42);
    ASSERT_EQ(rns_link_send_resource(link, data.data(), data.size(), nullptr), 0);
    ASSERT_EQ(rns_link_send_resource(link, data.data(), data.size(), nullptr), 0);
    EXPECT_NE(rns_link_send_resource(link, data.data(), data.size(), nullptr), 0);
    EXPECT_EQ(closed_reason(), "peer not reading");
    rns_link_close(link);
}

TEST_F(LibrnsDeafPeer, QueueThatDoesNotMoveClosesThePeersLinks) {
    Rns_Link* link = link_to(np.peer);
    Bytes data(400, 0x42);
    for (int i = 0; i < 40; i++) ASSERT_EQ(rns_link_send(link, data.data(), data.size()), 0);
    rns_testing_clock_advance(14);
    settle({np.node.get()});
    EXPECT_FALSE(np.node->has(RNS_EVENT_LINK_CLOSED));
    rns_testing_clock_advance(1);
    EXPECT_EQ(closed_reason(), "peer not reading");
    rns_link_close(link);
}

// Past the total of all queues, the peer with the longest one is cut off, not the newcomer.
TEST_F(LibrnsDeafPeer, QueuesPastTheirTotalCloseTheLongest) {
    std::vector<std::unique_ptr<Raw_Peer>> peers;
    std::vector<Rns_Link*> links;
    Bytes data(32 * MiB, 0x42);
    for (int i = 0; i < 6; i++) {
        peers.push_back(std::make_unique<Raw_Peer>(np.bus.bus_dir));
        links.push_back(link_to(*peers.back()));
    }
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(rns_link_send_resource(links[i], data.data(), data.size(), nullptr), 0);
    Bytes half(16 * MiB, 0x42);
    np.node->events.clear();
    ASSERT_EQ(rns_link_send_resource(links.back(), half.data(), half.size(), nullptr), 0);
    EXPECT_EQ(closed_reason(), "peer not reading");
    settle({np.node.get()});
    // On a slow machine queues that stood still for the time-out are cut as well; what
    // matters is that the newcomer is never among the cut.
    auto closed = np.node->of_kind(RNS_EVENT_LINK_CLOSED);
    ASSERT_GE(closed.size(), 1u);
    uint8_t last_id[16];
    uint64_t len = 0;
    rns_link_id(links.back(), last_id, 16, &len);
    for (const Seen_Event* c : closed) EXPECT_NE(0, std::memcmp(c->record.link_id, last_id, 16));
    for (Rns_Link* l : links) rns_link_close(l);
}

TEST(LibrnsLimits, InboundLinksPerPeerCloseTheQuietest) {
    Node_And_Peer np;
    std::vector<Tag> links;
    for (int i = 0; i < 32; i++) links.push_back(np.peer.request_link(*np.node, np.tag));
    ASSERT_EQ(frames_of(np.settle_and_drain(), 4).size(), 32u);
    np.send(np.peer.link_frame(6, links[0], {'h', 'i'}));
    ASSERT_TRUE(pump({np.node.get()}, [&] { return np.node->has(RNS_EVENT_LINK_PACKET); }));

    Tag newest = np.peer.request_link(*np.node, np.tag);
    auto frames = np.settle_and_drain();
    auto accepts = frames_of(frames, 4), closes = frames_of(frames, 5);
    ASSERT_EQ(accepts.size(), 1u);
    EXPECT_EQ(frame_link(accepts[0]), newest);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(frame_link(closes[0]), links[1]) << "the least recently heard one";
    EXPECT_EQ(close_reason(closes[0]), "too many links");
}

TEST(LibrnsLimits, InboundLinksPastTheTotalAreRefused) {
    Node_And_Peer np;
    std::vector<std::unique_ptr<Raw_Peer>> peers;
    std::size_t accepted = 0;
    std::vector<Raw_Peer*> readers;
    for (int p = 0; p < 16; p++) {
        peers.push_back(std::make_unique<Raw_Peer>(np.bus.bus_dir));
        readers.push_back(peers.back().get());
        for (int i = 0; i < 32; i++) {
            peers.back()->request_link(*np.node, np.tag);
            for (Raw_Peer* r : readers) accepted += frames_of(r->drain(), 4).size();
        }
    }
    accepted += frames_of(np.collect(readers, 0.3), 4).size();
    ASSERT_EQ(accepted, 512u);
    Tag refused = np.peer.request_link(*np.node, np.tag);
    auto frames = np.settle_and_drain();
    EXPECT_TRUE(frames_of(frames, 4).empty());
    auto closes = frames_of(frames, 5);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(frame_link(closes[0]), refused);
    EXPECT_EQ(close_reason(closes[0]), "too many links");
}

TEST(LibrnsLimits, IdleInboundLinkIsClosed) {
    Node_And_Peer np;
    Tag quiet = np.peer.open_link(*np.node, np.tag), busy = np.peer.open_link(*np.node, np.tag);
    rns_testing_clock_advance(300);
    np.send(np.peer.link_frame(6, busy, {'h', 'i'}));
    EXPECT_TRUE(frames_of(np.settle_and_drain(), 5).empty());
    rns_testing_clock_advance(301);
    auto closes = frames_of(np.settle_and_drain(), 5);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(frame_link(closes[0]), quiet);
    EXPECT_EQ(close_reason(closes[0]), "idle");
}

// Announces of more destinations than the path table and key store hold: the oldest go. Memory
// alone: the bus's keys file, which keeps more, cannot be used (a folder stands in its place).
TEST(LibrnsLimits, PathsAndKeysKeepTheNewest) {
    Node_And_Peer np;
    ASSERT_EQ(mkdir((np.bus.bus_dir + "/keys").c_str(), 0700), 0);
    Stderr_Capture said_once; // that the keys file is not used
    const int count = 8193;
    std::vector<Bytes> dests;
    for (int i = 0; i < count; i++) {
        std::string name = "app.n" + std::to_string(i);
        np.send(np.peer.announce({}, false, name));
        dests.push_back(raw_destination(np.peer.public_key, name));
    }
    ASSERT_TRUE(pump({np.node.get()}, [&] {
        return np.node->of_kind(RNS_EVENT_ANNOUNCE).size() == static_cast<std::size_t>(count);
    }));
    std::vector<Rns_Path_Info> table(count);
    uint64_t n = 0;
    ASSERT_EQ(rns_path_table(np.node->node, table.data(), table.size(), &n, -1), 0);
    EXPECT_LE(n, 8192u);
    auto known = [&](const Bytes& dest) {
        for (uint64_t i = 0; i < n; i++)
            if (std::memcmp(table[i].destination, dest.data(), 16) == 0) return true;
        return false;
    };
    EXPECT_FALSE(known(dests.front()));
    EXPECT_TRUE(known(dests.back()));
    uint8_t out[512];
    uint64_t out_len = 0;
    const uint8_t plain[] = "x";
    EXPECT_EQ(rns_destination_encrypt(dests.front().data(), plain, 1, out, sizeof out, &out_len),
              RNS_STATUS_UNKNOWN_DESTINATION);
    EXPECT_EQ(rns_destination_encrypt(dests.back().data(), plain, 1, out, sizeof out, &out_len), 0);
    EXPECT_EQ(rns_destination_encrypt(np.node->hash.data(), plain, 1, out, sizeof out, &out_len),
              0)
        << "the node's own key stays";
}

// A peer that floods packets cannot keep a caller that drains events until none is left.
TEST(LibrnsLimits, DrainEndsUnderAFlood) {
    Node_And_Peer np;
    Bytes packet = np.peer.frame(10);
    packet.insert(packet.end(), np.node->hash.begin(), np.node->hash.end());
    packet.insert(packet.end(), 300, 0x55);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (;;) np.peer.send_to(np.tag, packet);
    }
    std::vector<uint8_t> buffer(1024);
    // The flood has begun once a first packet is taken; a loaded machine may start the child late.
    ASSERT_TRUE(pump({np.node.get()}, [&] { return np.node->has(RNS_EVENT_PACKET); }, 10));
    int longest = 0;
    for (int drain = 0; drain < 20; drain++) {
        int events = 0;
        for (;;) {
            Rns_Event ev{};
            ev.payload = buffer.data();
            ev.payload_cap = buffer.size();
            ASSERT_EQ(rns_event_poll(np.node->node, &ev, 0), 0);
            if (ev.kind == RNS_EVENT_NONE) break;
            ASSERT_LT(++events, 100000) << "the drain does not end";
        }
        longest = std::max(longest, events);
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_GT(longest, 0);
    EXPECT_LE(longest, 256);
}
