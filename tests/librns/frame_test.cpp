// A peer speaking the frame layout alone: what it sends is understood, what is forged or
// malformed is dropped, and what a peer says reaches events only as printable text.
#include "raw_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

TEST(LibrnsFrames, PeerSpeakingTheFrameLayoutIsUnderstood) {
    Test_Bus bus;
    auto b = bus.node();
    // The tag addresses b's node on the bus; every raw frame below is sent to it.
    auto tag = node_tag(bus, *b);
    Raw_Peer peer(bus.bus_dir);

    // Three frames, all of which must be dropped: the announce built with the flag set, one whose
    // first byte is changed, and one that is a byte short.
    peer.send_to(tag, peer.announce({'h', 'i'}, true));
    Bytes bad_magic = peer.announce({}, false);
    bad_magic[0] = 'X';
    peer.send_to(tag, bad_magic);
    Bytes short_frame = peer.announce({}, false);
    short_frame.pop_back();
    peer.send_to(tag, short_frame);
    // Settling lets b process all three before the check that none of them became an event.
    settle({b.get()});
    EXPECT_FALSE(b->has(RNS_EVENT_ANNOUNCE)) << "forged or malformed announces are dropped";

    // The same payload as a well-formed announce gets through, so the drops above came from the
    // defects alone.
    peer.send_to(tag, peer.announce({'h', 'i'}, false));
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
    const Seen_Event* a = b->of_kind(RNS_EVENT_ANNOUNCE)[0];
    EXPECT_EQ(0, std::memcmp(a->record.destination, peer.dest.data(), 16));
    EXPECT_EQ(a->payload, (Bytes{'h', 'i'}));

    Rns_Link* link = rns_link_open(b->node, peer.dest.data());
    // The link request is 56 bytes: b's tag at 8, the link id at 24 and the peer's destination at
    // 40.
    Bytes request = peer.receive(*b, 3);
    ASSERT_EQ(request.size(), 24u + 32);
    EXPECT_EQ(0, std::memcmp(request.data() + 8, tag.data(), 16));
    EXPECT_EQ(0, std::memcmp(request.data() + 40, peer.dest.data(), 16));
    Bytes link_id(request.begin() + 24, request.begin() + 40);

    // A kind-4 frame carrying the link id accepts the link.
    Bytes accept = peer.frame(4);
    accept.insert(accept.end(), link_id.begin(), link_id.end());
    peer.send_to(tag, accept);
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_LINK_ESTABLISHED); }));

    Bytes close = peer.frame(5);
    close.insert(close.end(), link_id.begin(), link_id.end());
    std::string hostile = "\x1b[2Jgone\n";
    // The reason's length follows as two bytes, low byte first, then the reason text.
    close.push_back(static_cast<uint8_t>(hostile.size()));
    close.push_back(0);
    close.insert(close.end(), hostile.begin(), hostile.end());
    peer.send_to(tag, close);
    ASSERT_TRUE(pump({b.get()}, [&] { return b->has(RNS_EVENT_LINK_CLOSED); }));
    // The escape byte and the newline each become '?', so the terminal control text arrives as
    // printable characters only.
    EXPECT_EQ(b->of_kind(RNS_EVENT_LINK_CLOSED)[0]->reason(), "?[2Jgone?");
    rns_link_close(link);
}

TEST(LibrnsFrames, LinkFramesFromAnotherPeerAreIgnored) {
    Test_Bus bus;
    auto a = bus.node(), b = bus.node();
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
    Rns_Link* link = rns_link_open(b->node, a->hash.data());
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_LINK_ESTABLISHED); }));
    uint8_t id[16];
    uint64_t len = 0;
    rns_link_id(link, id, 16, &len);

    auto tag = node_tag(bus, *b);
    Raw_Peer intruder(bus.bus_dir);
    // The intruder has keys of its own. Its close frame names a real link id but does not come
    // from the link's peer, so b must not close the link.
    Bytes close = intruder.frame(5);
    close.insert(close.end(), id, id + 16);
    close.push_back(0);
    close.push_back(0);
    intruder.send_to(tag, close);
    settle({a.get(), b.get()});
    EXPECT_FALSE(b->has(RNS_EVENT_LINK_CLOSED));
    rns_link_close(link);
}

// Links waiting for the same unknown destination share one path request a second.
TEST(LibrnsFrames, PathRequestsForOneDestinationAreSpacedASecondApart) {
    Test_Bus bus;
    auto b = bus.node();
    Raw_Peer peer(bus.bus_dir);
    std::array<uint8_t, 16> nowhere{};
    nowhere.fill(0x5a);
    // This destination was never announced, so each link open makes b ask for a path.
    Rns_Link* first = rns_link_open(b->node, nowhere.data());
    Rns_Link* second = rns_link_open(b->node, nowhere.data());
    int requests = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; i++) {
        settle({b.get()}, 0.01);
        // A frame counts as a path request when its byte 4 is 2 and the destination lies at offset
        // 24.
        for (const Bytes& f : peer.drain())
            if (f.size() >= 40 && f[4] == 2 && std::memcmp(f.data() + 24, nowhere.data(), 16) == 0)
                requests++;
    }
    // A loaded machine may take over a second for the loop: one more request per second then.
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(requests, 1);
    // The loop settles about 0.3 seconds in all, so at most one request is allowed plus one for
    // each whole second it actually took.
    EXPECT_LE(requests, 1 + static_cast<int>(took.count()));
    rns_link_close(first);
    rns_link_close(second);
}
