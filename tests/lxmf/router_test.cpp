/*
 * Tests the router side of message delivery: how announce app data carries a display name and a
 * stamp cost, how a router judges inbound stamps against its cost and tickets, and how
 * opportunistic and propagation bodies are built and read. The announce and propagation tests call
 * free functions only. RouterTest generates two identities for each test and initialises the
 * router on its own identity with the name "me", so each test starts from a router with no stamp
 * cost set.
 */
#include <gtest/gtest.h>

#include "bytes_util.h"
#include "lxmf/announce.h"
#include "lxmf/destination.h"
#include "lxmf/inbound.h"
#include "lxmf/propagate.h"
#include "lxmf/router.h"
#include "lxmf/wall_clock.h"

TEST(Announce, WritesNameAndCost) {
    // Results are compared as hex, so any change to the byte layout shows here. An empty name and
    // an absent cost come out as the same byte, while a zero cost stays distinct from an absent
    // one.
    EXPECT_EQ(to_hex(announce_app_data("alice", 8)), "92c405616c69636508");
    EXPECT_EQ(to_hex(announce_app_data("", std::nullopt)), "92c0c0");
    EXPECT_EQ(to_hex(announce_app_data("", 0)), "92c000");
    EXPECT_EQ(to_hex(announce_app_data("a", -1)), "92c40161ff");
    // A 300-byte name needs the longer length form, so only the first four bytes are compared;
    // they end in the length 0x012c, which is 300.
    EXPECT_EQ(to_hex(announce_app_data(std::string(300, 'n'), 300)).substr(0, 8), "92c5012c");
}

// Each case gives raw app data and what both parsers should report. The cases cover text and
// binary names, costs that do not read as a usable integer, trailing bytes, other array headers,
// truncated data, empty input, and data that is taken whole as the name, as plain text is.
TEST(Announce, ReadsNameAndCost) {
    struct Case {
        std::vector<uint8_t> data;
        bool has_name;
        std::string name;
        bool has_cost;
        int64_t cost;
    };
    std::vector<Case> cases = {
        {from_hex("92a5616c6963650c"), true, "alice", true, 12},
        {from_hex("92c405616c69636508"), true, "alice", true, 8},
        {from_hex("92c00c"), false, "", true, 12},
        {from_hex("91c40141"), true, "A", false, 0},
        {from_hex("92c400c0"), false, "", false, 0},
        {from_hex("92a0d0f6"), false, "", true, -10},
        {from_hex("92c4014108ffff"), true, "A", true, 8},
        {from_hex("dc0002c4014101"), true, "A", true, 1},
        {from_hex("92c40141cfffffffffffffffff"), true, "A", false, 0},
        {from_hex("92c40141cb3ff0000000000000"), true, "A", false, 0},
        {from_hex("92c40541"), false, "", false, 0},
        {from_hex("92"), false, "", false, 0},
        {from_hex("dd00000002c4014101"), true,
         std::string("\xdd\x00\x00\x00\x02\xc4\x01\x41\x01", 9), false, 0},
        {bytes_of("plain name"), true, "plain name", false, 0},
        {{}, false, "", false, 0},
    };
    for (const Case& c : cases) {
        // The outputs start as "x" and 99 so that each case proves the parsers overwrite them,
        // leaving an empty name and a zero cost whenever they report false.
        std::string name = "x";
        int64_t cost = 99;
        EXPECT_EQ(parse_announce_display_name(c.data, name), c.has_name) << to_hex(c.data);
        EXPECT_EQ(name, c.name) << to_hex(c.data);
        EXPECT_EQ(parse_announce_stamp_cost(c.data, cost), c.has_cost) << to_hex(c.data);
        EXPECT_EQ(cost, c.cost) << to_hex(c.data);
    }
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(identity_generate(own));
        ASSERT_TRUE(identity_generate(peer));
        router_init(router, own, "me");
    }
    // A message from the peer to us, packed.
    Lxmf_Message from_peer(int64_t cost = 0, std::span<const uint8_t> ticket = {}) {
        Lxmf_Message m;
        message_init(m);
        m.destination_hash = router.own_delivery_hash;
        m.content = "hey";
        EXPECT_TRUE(message_pack(m, &peer, cost, ticket));
        return m;
    }

    Lxmf_Identity own, peer;
    Lxmf_Router router;
};

TEST_F(RouterTest, HoldsIdentityNameAndCost) {
    EXPECT_EQ(router.own_delivery_hash, delivery_destination_hash(own.hash));
    EXPECT_EQ(router.identity.hash, own.hash);
    EXPECT_FALSE(router.stamp_cost.has_value());
    EXPECT_EQ(to_hex(router_announce_app_data(router)), "92c4026d65c0");
    router_set_display_name(router, "you");
    router_set_stamp_cost(router, 8);
    EXPECT_EQ(to_hex(router_announce_app_data(router)), "92c403796f7508");
    // After router_destroy the struct is still readable, with its name emptied and its identity no
    // longer valid.
    router_destroy(router);
    EXPECT_TRUE(router.display_name.empty());
    EXPECT_FALSE(router.identity.valid);
}

TEST_F(RouterTest, InboundStampCheck) {
    Lxmf_Message plain = from_peer();
    // An unset, zero or negative cost all require no stamp, so a message with no stamp passes.
    for (std::optional<int64_t> cost :
         {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-4)}) {
        router_set_stamp_cost(router, cost);
        EXPECT_TRUE(router_validate_inbound_stamp(router, plain));
    }
    router_set_stamp_cost(router, 8);
    // At cost 8 the same unstamped message is refused.
    EXPECT_FALSE(router_validate_inbound_stamp(router, plain));

    Ticket first, second;
    first.fill(0xa1);
    second.fill(0xb2);
    Lxmf_Message ticketed = from_peer(8, second);
    // A stamp made from a ticket the router does not hold is refused; once both tickets are
    // listed, a stamp from either one is accepted.
    EXPECT_FALSE(router_validate_inbound_stamp(router, ticketed));
    router.tickets = {first, second};
    EXPECT_TRUE(router_validate_inbound_stamp(router, ticketed));
    EXPECT_TRUE(router_validate_inbound_stamp(router, from_peer(8, first)));

    // With no ticket given, a message packed at the router's own cost of 8 still passes.
    EXPECT_TRUE(router_validate_inbound_stamp(router, from_peer(8)));
}

TEST_F(RouterTest, OpportunisticDataWithOrWithoutTheDestination) {
    Lxmf_Message sent = from_peer();
    Lxmf_Message got;
    // Sent without its destination hash, as the opportunistic packet is.
    ASSERT_TRUE(unpack_opportunistic(router.own_delivery_hash, propagation_body(sent.packed), got));
    EXPECT_EQ(got.message_id, sent.message_id);
    EXPECT_EQ(got.method, Opportunistic);
    // Only the part of the peer's public key from byte 32 onward is passed to message_verify.
    EXPECT_TRUE(message_verify(got, std::span(peer.public_key).subspan(32)));

    // The full packed form, with the destination hash still in front, is accepted as well, so both
    // shapes of opportunistic data are read.
    ASSERT_TRUE(unpack_opportunistic(router.own_delivery_hash, sent.packed, got));
    EXPECT_EQ(got.message_id, sent.message_id);

    // Empty and two-byte inputs fail, and a failure leaves got.packed empty even though the same
    // message was filled by earlier successful calls.
    EXPECT_FALSE(unpack_opportunistic(router.own_delivery_hash, {}, got));
    EXPECT_FALSE(unpack_opportunistic(router.own_delivery_hash, from_hex("0102"), got));
    EXPECT_TRUE(got.packed.empty());

    // opportunistic_candidates gives both readings of the data: with the own delivery hash put in
    // front and as given. Empty data gives two empty candidates; "ee" gives the hash hex followed
    // by "ee".
    Opportunistic_Candidates none = opportunistic_candidates(router.own_delivery_hash, {});
    EXPECT_TRUE(none.with_hash.empty() && none.as_given.empty());
    std::vector<uint8_t> data = from_hex("ee");
    Opportunistic_Candidates two = opportunistic_candidates(router.own_delivery_hash, data);
    EXPECT_EQ(to_hex(two.with_hash), hash_hex(router.own_delivery_hash) + "ee");
    EXPECT_EQ(to_hex(two.as_given), "ee");
}

TEST(Propagation, BodyAndPayload) {
    std::vector<uint8_t> packed(20);
    for (std::size_t i = 0; i < packed.size(); i++) packed[i] = static_cast<uint8_t>(i);
    // propagation_body drops the first 16 bytes: with bytes 0 to 19 it keeps bytes 16 to 19, shown
    // as 10111213, and 16 or fewer bytes leave nothing.
    EXPECT_EQ(to_hex(propagation_body(packed)), "10111213");
    EXPECT_TRUE(propagation_body(std::vector<uint8_t>(16)).empty());
    EXPECT_TRUE(propagation_body({}).empty());

    // With the time fixed at 1.0 the encoding is stable. The single list entry is the first 16
    // bytes of packed followed by the second argument, so it is 16 + 2 = 18 bytes here and 16 + 1
    // = 17 in the check at the end.
    EXPECT_EQ(to_hex(pack_propagation_payload_at(packed, from_hex("aabb"), 1.0)),
              "92cb3ff000000000000091c412000102030405060708090a0b0c0d0e0faabb");
    // Packed data shorter than 16 bytes, or an empty second argument, gives no payload at all.
    EXPECT_TRUE(pack_propagation_payload(std::vector<uint8_t>(15), from_hex("aa")).empty());
    EXPECT_TRUE(pack_propagation_payload(packed, {}).empty());

    // Without a fixed time the payload takes the current wall clock, so its timestamp must fall
    // between two readings taken around the call.
    double before = wall_clock_seconds();
    std::vector<uint8_t> now = pack_propagation_payload(std::vector<uint8_t>(16), from_hex("aa"));
    Msgpack_Reader r;
    reader_init(r, now);
    Msgpack_Value v;
    ASSERT_EQ(decode_value(r, v), Msgpack_Error::None);
    ASSERT_EQ(v.array_items.size(), 2u);
    EXPECT_GE(v.array_items[0].f64_value, before);
    EXPECT_LE(v.array_items[0].f64_value, wall_clock_seconds());
    EXPECT_EQ(v.array_items[1].array_items[0].bin_value.size(), 17u);
}
