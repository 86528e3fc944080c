// The bytes a session announces, as a bare library node on the bus hears them.
#include "bus_fixture.h"

#include <cstring>

#include "librns.h"
#include "lxmf/destination.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

class Session_Announce : public Bus_Test {
protected:
    // Polls the session and a bare listener until the delivery destination,
    // and the node destination when `want_node`, have been heard announcing;
    // their app data are returned and `heard_node` tells whether the node was.
    static bool hear(Node& n, Rns_Node* listener, const Hash& delivery, const Hash& node,
                     bool want_node, Bytes& delivery_data, Bytes& node_data, bool& heard_node) {
        std::vector<uint8_t> payload(64 * 1024);
        bool heard_delivery = false;
        heard_node = false;
        return Bus_Test::poll_until({}, [&] {
            n.poll();
            for (;;) {
                Rns_Event e{};
                e.payload = payload.data();
                e.payload_cap = payload.size();
                if (rns_event_poll(listener, &e, 0) != 0 || e.kind == 0) break;
                if (e.kind != RNS_EVENT_ANNOUNCE || e.destination_len != 16) continue;
                Bytes data(e.payload, e.payload + std::min(e.payload_len, e.payload_cap));
                if (std::memcmp(e.destination, delivery.data(), 16) == 0) {
                    delivery_data = data;
                    heard_delivery = true;
                } else if (std::memcmp(e.destination, node.data(), 16) == 0) {
                    node_data = data;
                    heard_node = true;
                }
            }
            return heard_delivery && (heard_node || !want_node);
        });
    }

    void SetUp() override {
        Bus_Test::SetUp();
        const Config l = node_config("listener");
        listener = rns_node_create(l.rns_config.c_str());
        ASSERT_NE(listener, nullptr);
        ASSERT_EQ(rns_node_start(listener), 0);
    }
    void TearDown() override {
        if (listener) {
            rns_node_stop(listener);
            rns_node_destroy(listener);
        }
        Bus_Test::TearDown();
    }

    Rns_Node* listener = nullptr;
};

TEST_F(Session_Announce, AppDataOfBothDestinations) {
    Node a;
    a.config = node_config("a");
    a.config.stamp_cost = 8;
    // Only a node that serves pages announces its node destination.
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", true));
    ASSERT_TRUE(session_start(a.session));
    const Hash delivery = delivery_destination_hash(a.session.identity.hash);
    const Hash node = node_destination_hash(a.session.identity.hash);
    Bytes delivery_data, node_data;
    bool heard_node = false;
    ASSERT_TRUE(hear(a, listener, delivery, node, true, delivery_data, node_data, heard_node));
    // [bin "Alice", 8]; the node's announce carries the bare name.
    EXPECT_EQ(delivery_data, (Bytes{0x92, 0xc4, 0x05, 'A', 'l', 'i', 'c', 'e', 0x08}));
    EXPECT_EQ(node_data, text_bytes("Alice"));

    // Without a name: nil in its place, and no app data at all for the node.
    session_set_display_name(a.session, "");
    session_announce(a.session);
    EXPECT_EQ(a.session.announces_sent, 2);
    delivery_data.clear();
    node_data = text_bytes("unchanged");
    ASSERT_TRUE(hear(a, listener, delivery, node, true, delivery_data, node_data, heard_node));
    EXPECT_EQ(delivery_data, (Bytes{0x92, 0xc0, 0x08}));
    EXPECT_TRUE(node_data.empty());
}

TEST_F(Session_Announce, NodeThatServesNothingIsNotAnnounced) {
    Node a;
    a.config = node_config("a");
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", false));
    ASSERT_TRUE(session_start(a.session));
    const Hash delivery = delivery_destination_hash(a.session.identity.hash);
    const Hash node = node_destination_hash(a.session.identity.hash);
    Bytes delivery_data, node_data;
    bool heard_node = false;
    ASSERT_TRUE(hear(a, listener, delivery, node, false, delivery_data, node_data, heard_node));
    EXPECT_FALSE(heard_node);
    // A node announce of the first round would come before this one's
    // delivery announce.
    session_announce(a.session);
    delivery_data.clear();
    ASSERT_TRUE(hear(a, listener, delivery, node, false, delivery_data, node_data, heard_node));
    EXPECT_FALSE(heard_node);
    EXPECT_FALSE(delivery_data.empty());
}

} // namespace
