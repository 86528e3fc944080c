// The path step and the transport calls, on a fresh bus and through hooks.
#include "bus_fixture.h"

#include <cstring>

#include "lxmf/destination.h"

namespace {

class Transport : public Bus_Test {
protected:
    // Builds the node's configuration from its name, then creates the session from that
    // configuration and starts it; the start is only reached after a successful create.
    void start(Node& n, const std::string& name) {
        n.config = node_config(name);
        ASSERT_TRUE(session_create(n.session, n.config, name, false));
        ASSERT_TRUE(session_start(n.session));
    }
};

// The LXMF delivery destination of a session, derived from its identity hash; the tests use b's as
// the target whose path a has to learn.
Hash delivery_of(const Session& s) {
    return delivery_destination_hash(s.identity.hash);
}

// a's clock reads the local now, so every cache record and lookup below happens at one fixed
// instant and no entry can age out between the steps.
TEST_F(Transport, PathStepTrustsTheLibraryTableOverTheCache) {
    int64_t now = 1'000'000'000'000;
    Node a, b;
    a.session.clock = [&] { return now; };
    start(a, "a");
    start(b, "b");
    const Hash target = delivery_of(b.session);
    // Both nodes are polled on each round until a's library path table holds b's delivery
    // destination, so the later steps start from a known table.
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        b.poll();
        uint8_t hops = 0;
        return path_table_lookup(a.session.node, target, hops);
    }));

    // A cached count the table contradicts is replaced by the table's.
    path_cache_record(a.session.path_cache, target, 3, now);
    bool found = false;
    // session_find_path returns the hop count and sets found; the expected 1 comes from the table,
    // and the cache lookup below shows the cached 3 was overwritten.
    EXPECT_EQ(session_find_path(a.session, target, true, found), 1);
    EXPECT_TRUE(found);
    Path_Cache_Entry e;
    ASSERT_TRUE(path_cache_lookup(a.session.path_cache, target, now, e));
    EXPECT_EQ(e.hops, 1);

    // A cached destination the table no longer knows is forgotten.
    Hash gone{};
    // A hash the table has never learned, so only the cache knows it.
    gone.fill(0x5a);
    path_cache_record(a.session.path_cache, gone, 2, now);
    EXPECT_EQ(session_find_path(a.session, gone, true, found), 0);
    EXPECT_FALSE(found);
    EXPECT_FALSE(path_cache_lookup(a.session.path_cache, gone, now, e));

    // A closed session knows no paths.
    Session closed;
    // A default-constructed Session counts as closed here: no lookup, no listing.
    EXPECT_EQ(session_find_path(closed, target, true, found), 0);
    EXPECT_FALSE(found);
    // count starts at 9 so the test can see a refused listing reset it to 0.
    std::size_t count = 9;
    std::vector<Path_Table_Entry> out(4);
    EXPECT_FALSE(session_list_paths(closed, out, count));
    EXPECT_EQ(count, 0u);
    // An empty output span is refused even on an open session.
    EXPECT_FALSE(session_list_paths(a.session, std::span<Path_Table_Entry>(), count));
    std::vector<Interface_Entry> ifaces(4);
    EXPECT_EQ(session_list_ifaces(closed, ifaces), 0u);
}

TEST_F(Transport, LinkSendFallsBackToAResource) {
    Node a, b;
    start(a, "a");
    start(b, "b");
    const Hash target = delivery_of(b.session);
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        b.poll();
        return transport_has_path(a.session, target);
    }));
    Rns_Link* link = nullptr;
    // Filled with non-zero bytes so the check below proves transport_open_link wrote the zero hash
    // rather than leaving the id alone.
    Hash link_id{};
    link_id.fill(1);
    ASSERT_TRUE(transport_open_link(a.session, target, link, link_id));
    EXPECT_EQ(link_id, Hash{});
    // Wait for the link by reading a's events directly; the session would drop them.
    std::vector<uint8_t> buffer(4096);
    ASSERT_TRUE(poll_until({}, [&] {
        b.poll();
        Rns_Event ev{};
        // Status 0 counts as a successful poll; only a Link_Established event ends the wait.
        return event_poll(a.session.node, 0, buffer, ev) == 0 &&
               event_kind(ev) == Rns_Event_Kind::Link_Established;
    }));
    // Too large for one link packet: it goes as a resource, which b takes
    // as an LXMF delivery it cannot read.
    std::vector<uint8_t> big(1000, 0x33);
    // Success here only means the send was accepted; arrival is checked by polling b below.
    EXPECT_TRUE(transport_link_send(a.session, link, big));
    ASSERT_TRUE(poll_until({}, [&] {
        Rns_Event ev{};
        // a's events keep being drained on each round as well as b's, with the poll status
        // ignored.
        event_poll(a.session.node, 0, buffer, ev);
        b.poll();
        // The 1000 in b's status text is the size of big, showing all of it arrived.
        return b.session.status_text == "lxmf unpack failed (1000 bytes)";
    }));
    transport_close_link(a.session, link);
}

// One log shared by every hook through user_data: a call counter and the last hash seen.
struct Hook_Log {
    int calls = 0;
    Hash last{};
};

// The session is never started; each transport call goes to its hook, so the results are the
// hooks' own.
TEST(TransportHooks, OverridesTakeEveryCall) {
    Session s;
    Hook_Log log;
    s.hooks.user_data = &log;
    // The hooks capture nothing; their state reaches them through user_data, cast back to
    // Hook_Log.
    s.hooks.has_path = [](void* u, const Hash& h) {
        auto* l = static_cast<Hook_Log*>(u);
        l->calls++;
        l->last = h;
        return true;
    };
    s.hooks.open_link = [](void* u, const Hash&, Rns_Link** link, Hash& id) {
        static_cast<Hook_Log*>(u)->calls++;
        *link = reinterpret_cast<Rns_Link*>(0x10);
        id.fill(7);
        return true;
    };
    s.hooks.close_link = [](void* u, Rns_Link*) { static_cast<Hook_Log*>(u)->calls++; };
    s.hooks.link_send = [](void* u, Rns_Link*, std::span<const uint8_t>) {
        static_cast<Hook_Log*>(u)->calls++;
        // Returning false lets the test check that the hook's failure is passed straight through.
        return false;
    };
    s.hooks.packet_send = [](void* u, const Hash&, std::span<const uint8_t>) {
        static_cast<Hook_Log*>(u)->calls++;
        return true;
    };
    s.hooks.encrypt = [](void* u, const Hash&, std::span<const uint8_t> p,
                         std::vector<uint8_t>& out) {
        static_cast<Hook_Log*>(u)->calls++;
        // Reverses the bytes so the output proves the hook ran: {1,2,3} becomes {3,2,1}.
        out.assign(p.rbegin(), p.rend());
        return true;
    };
    Hash h{};
    h.fill(4);
    EXPECT_TRUE(transport_has_path(s, h));
    EXPECT_EQ(log.last, h);
    Rns_Link* link = nullptr;
    Hash id{};
    EXPECT_TRUE(transport_open_link(s, h, link, id));
    EXPECT_EQ(id[0], 7);
    const uint8_t data[] = {1, 2, 3};
    EXPECT_FALSE(transport_link_send(s, link, data));
    EXPECT_TRUE(transport_packet_send(s, h, data));
    std::vector<uint8_t> out;
    EXPECT_TRUE(transport_encrypt(s, h, data, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1}));
    transport_close_link(s, link);
    // Six calls: has_path, open_link, link_send, packet_send, encrypt and close_link, one each.
    EXPECT_EQ(log.calls, 6);
}

TEST(SessionStats, LineCountsTheDirectory) {
    Session s;
    s.announces_sent = 4;
    Directory d;
    directory_init(d);
    // Ten distinct peers: i from 0 to 5 are Lxmf (6), 6 and 7 are Node (2), 8 and 9 are
    // Propagation (2).
    for (uint8_t i = 0; i < 10; ++i) {
        Hash h{};
        h.fill(static_cast<uint8_t>(i + 1));
        const Peer_Kind kind = i < 6   ? Peer_Kind::Lxmf
                               : i < 8 ? Peer_Kind::Node
                                       : Peer_Kind::Propagation;
        directory_upsert(d, h, Hash{}, kind, "p", std::nullopt, 0);
    }
    // Set directly to give cold:3; hot:10 counts all ten peers, while the two propagation peers
    // have no field of their own in the line.
    d.spill_count = 3;
    EXPECT_EQ(session_stats_line(s, d), "hot:10 cold:3 lxmf:6 nodes:2 ann:4");
    directory_destroy(d);
    // Closing a record that was never created is harmless, twice over.
    session_close(s);
    session_close(s);
    // Closing resets the announce counter to 0.
    EXPECT_EQ(s.announces_sent, 0);
}

} // namespace
