// Announces and incoming messages handed to the session as library events.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lxmf/announce.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/message.h"
#include "lxmf/router.h"
#include "lxmf/wall_clock.h"
#include "net/inbound.h"
#include "net/session.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

// Copies the first 16 bytes of the hash into a fixed event field and sets its length to 16, the
// full length of a destination; the announce test cuts it to 15 to get an event that is passed
// over.
void set16(uint8_t* field, uint64_t& len, const Hash& h) {
    std::memcpy(field, h.data(), 16);
    len = 16;
}

// Each test gets a session holding the own identity and a router, with an empty directory and
// conversation list; events reach the session through session_handle_event, just as the library
// would deliver them.
class Inbound : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(identity_generate(own));
        ASSERT_TRUE(identity_generate(peer));
        s.identity = own;
        router_init(s.router, own, "Me");
        directory_init(d);
        conversations_init(c);
        // Messages are accepted when addressed to own_delivery, and the peer's conversation is
        // found under peer_delivery, as conversation_message_count shows.
        own_delivery = delivery_destination_hash(own.hash);
        peer_delivery = delivery_destination_hash(peer.hash);
    }
    void TearDown() override {
        router_destroy(s.router);
        directory_destroy(d);
        conversations_destroy(c);
    }

    // Kinds used here are 1 for an announce, 4 for link data, 10 for a resource and 11 for a
    // packet. The payload lives in the fixture, so the event's pointer stays valid only until the
    // next call replaces it; handle each event before making another.
    Rns_Event event(uint32_t kind, std::vector<uint8_t> data) {
        payload = std::move(data);
        Rns_Event e{};
        e.kind = kind;
        e.payload = payload.data();
        e.payload_len = payload.size();
        e.payload_cap = payload.size();
        return e;
    }
    // Hops are set to 2 so the directory entry can be checked for them; with a null identity the
    // identity hash field keeps length zero.
    Rns_Event announce(const Hash& destination, const Hash* identity, std::vector<uint8_t> data) {
        Rns_Event e = event(1, std::move(data));
        set16(e.destination, e.destination_len, destination);
        if (identity) set16(e.identity_hash, e.identity_hash_len, *identity);
        e.hops = 2;
        return e;
    }
    void handle(const Rns_Event& e, const Config* config = nullptr) {
        session_handle_event(s, e, &d, &c, config);
    }

    // A message from `from` to `to`, packed and signed.
    std::vector<uint8_t> packed(const Lxmf_Identity& from, const Hash& to,
                                const std::string& content, const Msgpack_Value* reply = nullptr) {
        // Passing `from` to message_pack signs with that identity; the packed bytes are copied out
        // before message_destroy frees the message.
        Lxmf_Message m;
        message_init(m);
        m.destination_hash = to;
        m.content = content;
        // The reply value is cloned, so the caller still owns it and must destroy it, as
        // ReplyToMustBeThirtyTwoBytes does.
        if (reply) m.fields[REPLY_TO_FIELD] = clone_value(*reply);
        EXPECT_TRUE(message_pack(m, &from, 0, {}));
        std::vector<uint8_t> out = m.packed;
        message_destroy(m);
        return out;
    }

    // Sized to the capacity, then shrunk to the count drained; draining empties the queue, so a
    // later drain sees only newer events.
    std::vector<Session_Event> drain() {
        std::vector<Session_Event> out(SESSION_EVENT_CAPACITY);
        out.resize(session_events_drain(s, out));
        return out;
    }
    // A linear search by destination hash; the pointer holds only until the directory's entries
    // change.
    const Peer_Entry* entry(const Hash& h) {
        for (const auto& e : d.entries)
            if (e.hash == h) return &e;
        return nullptr;
    }

    Session s;
    Directory d;
    Conversations c;
    Lxmf_Identity own{}, peer{};
    Hash own_delivery{}, peer_delivery{};
    std::vector<uint8_t> payload;
};

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST_F(Inbound, AnnouncesFillTheDirectoryByKind) {
    // announce_app_data carries the name and a stamp cost of 8, read back as stamp_cost.
    handle(announce(peer_delivery, &peer.hash, announce_app_data("Carol", 8)));
    const Peer_Entry* carol = entry(peer_delivery);
    ASSERT_NE(carol, nullptr);
    EXPECT_EQ(carol->kind, Peer_Kind::Lxmf);
    EXPECT_EQ(carol->name, "Carol");
    EXPECT_EQ(carol->stamp_cost, 8);
    EXPECT_EQ(carol->hops, 2);

    // The node destination derives from the same identity; its app data is read as the plain name.
    const Hash node = node_destination_hash(peer.hash);
    handle(announce(node, &peer.hash, bytes("Carol's node")));
    ASSERT_NE(entry(node), nullptr);
    EXPECT_EQ(entry(node)->kind, Peer_Kind::Node);
    EXPECT_EQ(entry(node)->name, "Carol's node");

    // A propagation entry is named "propagation" whatever name its app data carries.
    const Hash prop = propagation_destination_hash(peer.hash);
    handle(announce(prop, &peer.hash, announce_app_data("Other", std::nullopt)));
    ASSERT_NE(entry(prop), nullptr);
    EXPECT_EQ(entry(prop)->kind, Peer_Kind::Propagation);
    EXPECT_EQ(entry(prop)->name, "propagation");

    // A bare name as delivery app data is the whole name, without a cost.
    handle(announce(peer_delivery, &peer.hash, bytes("Plain")));
    EXPECT_EQ(entry(peer_delivery)->name, "Plain");
    EXPECT_FALSE(entry(peer_delivery)->stamp_cost);

    // An identity that matches none of the three only counts.
    const int64_t others = d.other_count;
    Hash stranger{};
    stranger.fill(7);
    handle(announce(stranger, &peer.hash, bytes("x")));
    EXPECT_EQ(d.other_count, others + 1);
    EXPECT_EQ(entry(stranger), nullptr);
}

// Without an identity the kind comes from the app data: text gives an Lxmf entry, the three-byte
// array gives a Node entry, and empty data is only counted.
TEST_F(Inbound, AnnouncesWithoutIdentityAreClassifiedByTheirData) {
    Hash a{}, b{}, e{};
    a.fill(1);
    b.fill(2);
    e.fill(3);
    handle(announce(a, nullptr, bytes("Named")));
    ASSERT_NE(entry(a), nullptr);
    EXPECT_EQ(entry(a)->kind, Peer_Kind::Lxmf);
    EXPECT_EQ(entry(a)->name, "Named");
    // The identity hash stays all zero because none was announced.
    EXPECT_EQ(entry(a)->identity_hash, Hash{});
    handle(announce(b, nullptr, {0x92, 0xc0, 0x05}));
    ASSERT_NE(entry(b), nullptr);
    EXPECT_EQ(entry(b)->kind, Peer_Kind::Node);
    handle(announce(e, nullptr, {}));
    EXPECT_EQ(entry(e), nullptr);
    EXPECT_EQ(d.other_count, 1);

    // Malformed destinations and cut app data are passed over.
    Rns_Event short_dest = announce(e, nullptr, bytes("x"));
    // One byte short of a destination: ignored, so other_count stays at 1.
    short_dest.destination_len = 15;
    handle(short_dest);
    Rns_Event cut = announce(e, &peer.hash, bytes("x"));
    // A truncated announce is dropped even with an identity.
    cut.truncated = 1;
    handle(cut);
    EXPECT_EQ(d.other_count, 1);
    EXPECT_EQ(entry(e), nullptr);
}

TEST_F(Inbound, OwnDestinationsAreNeverRecorded) {
    // Another program on the same data directory announces the same
    // identity: with it, or by destination alone.
    const Hash own_node = node_destination_hash(own.hash);
    const struct {
        const char* what;
        Hash destination;
        bool with_identity;
        std::vector<uint8_t> data;
    } cases[] = {
        {"delivery", own_delivery, true, announce_app_data("Me", std::nullopt)},
        {"node", own_node, true, bytes("Me")},
        {"propagation", propagation_destination_hash(own.hash), true, bytes("x")},
        {"bare delivery", own_delivery, false, bytes("Me")},
        {"bare node", own_node, false, bytes("Me")},
    };
    // An unchanged version shows the directory was not touched at all, not merely left without
    // entries.
    const int64_t version = d.version;
    for (const auto& k : cases) {
        handle(announce(k.destination, k.with_identity ? &own.hash : nullptr, k.data));
        EXPECT_EQ(entry(k.destination), nullptr) << k.what;
    }
    EXPECT_TRUE(d.entries.empty());
    EXPECT_EQ(d.other_count, 0);
    EXPECT_EQ(d.version, version);
    // A peer's announce beside them is still recorded.
    handle(announce(peer_delivery, &peer.hash, announce_app_data("Carol", std::nullopt)));
    EXPECT_NE(entry(peer_delivery), nullptr);
}

TEST_F(Inbound, LinkMessageIsStoredOnceAndReported) {
    const auto wire = packed(peer, own_delivery, "hello");
    handle(event(4, wire));
    ASSERT_EQ(conversation_message_count(c, peer_delivery), 1);
    const auto& m = c.items[0].messages[0];
    EXPECT_EQ(m.content, "hello");
    EXPECT_EQ(m.direction, Message_Direction::Incoming);
    EXPECT_EQ(m.state, Message_State::Delivered);
    // Kind 4 arrives over a link and is stored as Direct; with no key stored for the peer it is
    // kept but not verified.
    EXPECT_EQ(m.method, Direct);
    EXPECT_FALSE(m.verified);
    EXPECT_FALSE(m.has_reply_to);
    // No directory entry names the peer, so the conversation takes the hex of its hash.
    EXPECT_EQ(c.items[0].name, hash_hex(peer_delivery));
    // When it arrived, whatever the sender's clock says.
    EXPECT_NEAR(m.received, wall_clock_seconds(), 60);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Message_Received);
    EXPECT_EQ(events[0].text, "from " + hash_hex(peer_delivery));

    // The same message again, as a resource: kept once, reported once.
    handle(event(10, wire));
    EXPECT_EQ(conversation_message_count(c, peer_delivery), 1);
    EXPECT_TRUE(drain().empty());
}

TEST_F(Inbound, ReplyToMustBeThirtyTwoBytes) {
    std::vector<uint8_t> id32(32, 0xab), id31(31, 0xab);
    // Packing clones these values, so the test destroys its own copies at the end.
    Msgpack_Value good = value_of_bin(id32), bad = value_of_bin(id31);
    handle(event(4, packed(peer, own_delivery, "a", &good)));
    handle(event(4, packed(peer, own_delivery, "b", &bad)));
    ASSERT_EQ(conversation_message_count(c, peer_delivery), 2);
    EXPECT_TRUE(c.items[0].messages[0].has_reply_to);
    // Only the 32-byte id is kept; the 31-byte one is dropped, but its message is still stored.
    EXPECT_EQ(c.items[0].messages[0].reply_to[31], 0xab);
    EXPECT_FALSE(c.items[0].messages[1].has_reply_to);
    value_destroy(good);
    value_destroy(bad);
}

TEST_F(Inbound, RejectedMessagesLeaveAnErrorAndNothingStored) {
    struct Case {
        const char* what;
        std::function<Rns_Event()> make;
        const char* text;
    };
    Hash other{};
    other.fill(0x42);
    // Link garbage reports its byte count and packet garbage does not; truncation gives the same
    // text for both kinds.
    std::vector<Case> cases = {
        {"other destination", [&] { return event(4, packed(peer, other, "x")); },
         "lxmf message for another destination"},
        {"truncated",
         [&] {
             Rns_Event e = event(4, packed(peer, own_delivery, "x"));
             e.truncated = 1;
             return e;
         },
         "lxmf data truncated"},
        {"garbage by link", [&] { return event(4, bytes("12345")); },
         "lxmf unpack failed (5 bytes)"},
        {"garbage by packet", [&] { return event(11, bytes("12345")); }, "lxmf unpack failed"},
        {"truncated packet",
         [&] {
             Rns_Event e = event(11, bytes("12345"));
             e.truncated = 1;
             return e;
         },
         "lxmf data truncated"},
    };
    for (auto& k : cases) {
        handle(k.make());
        auto events = drain();
        ASSERT_EQ(events.size(), 1u) << k.what;
        EXPECT_EQ(events[0].kind, Event_Error) << k.what;
        EXPECT_EQ(events[0].text, k.text) << k.what;
    }
    EXPECT_TRUE(c.items.empty());
    // Empty payloads and packets for another destination pass without a word.
    handle(event(4, {}));
    // A packet whose event destination is another hash is dropped silently, even when its bytes
    // are a valid message for us.
    Rns_Event foreign = event(11, packed(peer, own_delivery, "x"));
    set16(foreign.destination, foreign.destination_len, other);
    handle(foreign);
    // The destination is looked at before the truncated flag.
    foreign.truncated = 1;
    handle(foreign);
    // An empty packet, like the empty link payload above, gives neither an error nor a
    // conversation.
    handle(event(11, {}));
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(c.items.empty());
}

TEST_F(Inbound, OpportunisticPacketWithoutItsDestinationHash) {
    auto wire = packed(peer, own_delivery, "opp");
    // The first 16 bytes of the packed message are its destination hash; an opportunistic packet
    // omits them, and the session takes the destination from the event field.
    Rns_Event e = event(11, std::vector<uint8_t>(wire.begin() + 16, wire.end()));
    set16(e.destination, e.destination_len, own_delivery);
    handle(e);
    ASSERT_EQ(conversation_message_count(c, peer_delivery), 1);
    EXPECT_EQ(c.items[0].messages[0].method, Opportunistic);
}

TEST_F(Inbound, SignaturesAndStamps) {
    // A message from the own address is checked with the own key.
    handle(event(4, packed(own, own_delivery, "note to self")));
    ASSERT_EQ(conversation_message_count(c, own_delivery), 1);
    EXPECT_TRUE(c.items[0].messages[0].verified);

    // A stored key that does not fit refuses the message.
    directory_upsert(d, peer_delivery, peer.hash, Peer_Kind::Lxmf, "Carol", std::nullopt, 1);
    Peer_Key wrong{};
    wrong.fill(9);
    d.entries[0].key = wrong;
    // Clears the earlier message event; rejections are checked through status_text.
    drain();
    handle(event(4, packed(peer, own_delivery, "forged?")));
    EXPECT_EQ(s.status_text, "signature rejected");
    // -1 means no conversation with the peer was created.
    EXPECT_EQ(conversation_message_count(c, peer_delivery), -1);

    // With the right key the message is verified and named from the directory.
    Peer_Key right{};
    // The directory key is the last 32 bytes of the peer's public key.
    std::copy(peer.public_key.begin() + 32, peer.public_key.end(), right.begin());
    d.entries[0].key = right;
    handle(event(4, packed(peer, own_delivery, "signed")));
    ASSERT_EQ(conversation_message_count(c, peer_delivery), 1);
    // Index 1, because the note to self made conversation 0; the name now comes from the directory
    // entry.
    EXPECT_TRUE(c.items[1].messages[0].verified);
    EXPECT_EQ(c.items[1].messages[0].hops, 1);
    EXPECT_EQ(c.items[1].name, "Carol");

    // A demanded stamp cost refuses a message without a stamp.
    router_set_stamp_cost(s.router, 8);
    handle(event(4, packed(peer, own_delivery, "no stamp")));
    EXPECT_EQ(s.status_text, "stamp rejected");
    EXPECT_EQ(conversation_message_count(c, peer_delivery), 1);

    // The stamp is checked before the signature.
    d.entries[0].key = wrong;
    handle(event(4, packed(peer, own_delivery, "neither")));
    EXPECT_EQ(s.status_text, "stamp rejected");
    // Still one message: neither refused message was stored.
    EXPECT_EQ(conversation_message_count(c, peer_delivery), 1);
}

} // namespace
