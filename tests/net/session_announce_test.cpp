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
    // Polls the session and a bare listener until both destinations have
    // been heard announcing; their app data are returned.
    static bool hear_both(Node& n, Rns_Node* listener, const Hash& delivery, const Hash& node,
                          Bytes& delivery_data, Bytes& node_data) {
        std::vector<uint8_t> payload(64 * 1024);
        bool heard_delivery = false, heard_node = false;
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
            return heard_delivery && heard_node;
        });
    }
};

TEST_F(Session_Announce, AppDataOfBothDestinations) {
    Node a;
    a.config = node_config("a");
    a.config.stamp_cost = 8;
    const Config l = node_config("listener");
    Rns_Node* listener = rns_node_create(l.rns_config.c_str());
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(rns_node_start(listener), 0);

    ASSERT_TRUE(session_create(a.session, a.config, "Alice", false));
    ASSERT_TRUE(session_start(a.session));
    const Hash delivery = delivery_destination_hash(a.session.identity.hash);
    const Hash node = node_destination_hash(a.session.identity.hash);
    Bytes delivery_data, node_data;
    ASSERT_TRUE(hear_both(a, listener, delivery, node, delivery_data, node_data));
    // [bin "Alice", 8]; the node's announce carries the bare name.
    EXPECT_EQ(delivery_data, (Bytes{0x92, 0xc4, 0x05, 'A', 'l', 'i', 'c', 'e', 0x08}));
    EXPECT_EQ(node_data, text_bytes("Alice"));

    // Without a name: nil in its place, and no app data at all for the node.
    session_set_display_name(a.session, "");
    session_announce(a.session);
    EXPECT_EQ(a.session.announces_sent, 2);
    delivery_data.clear();
    node_data = text_bytes("unchanged");
    ASSERT_TRUE(hear_both(a, listener, delivery, node, delivery_data, node_data));
    EXPECT_EQ(delivery_data, (Bytes{0x92, 0xc0, 0x08}));
    EXPECT_TRUE(node_data.empty());

    rns_node_stop(listener);
    rns_node_destroy(listener);
}

} // namespace
