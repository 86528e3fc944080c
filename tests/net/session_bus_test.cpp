// Sessions and a test peer on a fresh bus.
#include "bus_fixture.h"

#include <algorithm>

#include "lxmf/destination.h"
#include "lxmf/identity.h"

namespace {

// The helper binary that plays the remote peer. It is built into the test binary directory named
// by QEL_TEST_BIN_DIR.
const std::string PEER = std::string(QEL_TEST_BIN_DIR) + "/net_test_peer";

// Turns the session's hex delivery hash back into a Hash so it can be compared with directory
// entries.
Hash delivery_of(const Session& s) {
    Hash h{};
    hex_to_hash(session_delivery_hash_hex(s), h);
    return h;
}

// Linear scan. The returned pointer points into d.entries, so it becomes invalid once that vector
// is cleared or grows.
const Peer_Entry* find_peer(const Directory& d, const Hash& h) {
    for (const auto& e : d.entries)
        if (e.hash == h) return &e;
    return nullptr;
}

// The buffer is sized to SESSION_EVENT_CAPACITY so one call empties the whole ring; it is then
// shrunk to the count actually drained.
std::vector<Session_Event> drain(Session& s) {
    std::vector<Session_Event> out(SESSION_EVENT_CAPACITY);
    out.resize(session_events_drain(s, out));
    return out;
}

// Both the kind and the exact text must match.
bool has_event(const std::vector<Session_Event>& events, int64_t kind, const std::string& text) {
    return std::any_of(events.begin(), events.end(),
                       [&](const Session_Event& e) { return e.kind == kind && e.text == text; });
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Session_Bus : public Bus_Test {
protected:
    // Checking for "offline" between create and start shows that creation alone does not bring the
    // session online.
    void start(Node& n, const std::string& name, const std::string& display, bool serve = false) {
        n.config = node_config(name);
        ASSERT_TRUE(session_create(n.session, n.config, display, serve)) << n.session.status_text;
        EXPECT_EQ(n.session.status_text, "offline");
        ASSERT_TRUE(session_start(n.session)) << n.session.status_text;
    }

    // An identity for the test peer, and the hash its messages come from.
    Hash make_peer_identity() {
        // Each call writes a new identity over root/peer.identity, so later peer runs send as a
        // different sender.
        Lxmf_Identity id;
        EXPECT_TRUE(identity_generate(id));
        peer_identity = root + "/peer.identity";
        EXPECT_TRUE(identity_save_file(id, peer_identity));
        peer_rns = node_config("peer").rns_config;
        return delivery_destination_hash(id.hash);
    }

    // The peer's fixed arguments (binary, rns config, identity path) are put before the caller's.
    // Polling n while the child runs lets the session answer the peer's links and requests; the
    // child's exit status is returned.
    int peer(Node& n, std::vector<std::string> args) {
        args.insert(args.begin(), {PEER, peer_rns, peer_identity});
        return run_while_polling(args, [&] { n.poll(); });
    }

    std::string peer_identity;
    std::string peer_rns;
};

TEST_F(Session_Bus, TwoSessionsHearEachOther) {
    Node a, b;
    // Bob serves pages, Alice does not: only Bob's node is announced.
    start(a, "a", "Alice");
    // Bob serves pages, so his node destination is announced as well as his delivery destination.
    start(b, "b", "Bob", true);
    EXPECT_EQ(a.session.status_text, "online");
    EXPECT_EQ(a.session.announces_sent, 1);
    auto events = drain(a.session);
    // The start-up announce adds no event of its own; only Online is queued, with empty text.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event_Online);
    EXPECT_EQ(events[0].text, "");

    const Hash a_delivery = delivery_of(a.session), b_delivery = delivery_of(b.session);
    const Hash b_node = node_destination_hash(b.session.identity.hash);
    const Hash a_node = node_destination_hash(a.session.identity.hash);
    // Alice must learn both of Bob's destinations (delivery and node), while Bob learns only
    // Alice's delivery destination because she does not serve.
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        b.poll();
        return a.directory.entries.size() == 2 && b.directory.entries.size() == 1;
    }));
    const Peer_Entry* bob = find_peer(a.directory, b_delivery);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->kind, Peer_Kind::Lxmf);
    EXPECT_EQ(bob->name, "Bob");
    EXPECT_EQ(bob->identity_hash, b.session.identity.hash);
    EXPECT_FALSE(bob->stamp_cost.has_value());
    const Peer_Entry* bob_node = find_peer(a.directory, b_node);
    ASSERT_NE(bob_node, nullptr);
    EXPECT_EQ(bob_node->kind, Peer_Kind::Node);
    EXPECT_EQ(bob_node->name, "Bob");
    ASSERT_NE(find_peer(b.directory, a_delivery), nullptr);
    EXPECT_EQ(find_peer(b.directory, a_node), nullptr);
    // hot counts directory entries, lxmf and nodes count them by kind, and ann is Alice's
    // announces_sent.
    EXPECT_EQ(session_stats_line(a.session, a.directory), "hot:2 cold:0 lxmf:1 nodes:1 ann:1");

    // The heard path is found, cached and its hop count reaches the directory.
    bool found = false;
    // Bob is a direct neighbour on the bus, so the path is one hop.
    EXPECT_EQ(session_find_path(a.session, b_delivery, false, found), 1);
    EXPECT_TRUE(found);
    Path_Cache_Entry cached;
    EXPECT_TRUE(
        path_cache_lookup(a.session.path_cache, b_delivery, session_now_ns(a.session), cached));
    // The cached hop count reaches the directory only during a poll, so this poll must come before
    // directory_hops is read.
    a.poll();
    EXPECT_EQ(directory_hops(a.directory, b_delivery), 1);
    std::vector<Path_Table_Entry> paths(256);
    std::size_t count = 0;
    ASSERT_TRUE(session_list_paths(a.session, paths, count));
    // "At least" because Bob's two announced destinations must be listed, but the bus may hold
    // more.
    EXPECT_GE(count, 2u);
    std::vector<Interface_Entry> ifaces(64);
    // The session has exactly one interface, the local bus, and it must have received packets by
    // now.
    ASSERT_EQ(session_list_ifaces(a.session, ifaces), 1u);
    EXPECT_EQ(ifaces[0].name, "Local Bus");
    EXPECT_EQ(ifaces[0].label, "Backbone (unix)");
    EXPECT_TRUE(ifaces[0].online);
    EXPECT_GT(ifaces[0].rx_packets, 0u);
}

TEST_F(Session_Bus, MessagesArriveByEveryRoute) {
    Node a;
    start(a, "a", "Alice");
    const Hash from = make_peer_identity();
    const std::string to = session_delivery_hash_hex(a.session);
    drain(a.session);
    // One message is sent by each route, and the helper must exit 0 for each before the session is
    // polled for them.
    for (const std::string route : {"link", "resource", "packet"})
        ASSERT_EQ(peer(a, {"send", to, route, "t-" + route, "by " + route}), 0) << route;
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        return conversation_message_count(a.conversations, from) == 3;
    }));
    auto events = drain(a.session);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const Session_Event& e) {
                                return e.kind == Event_Message_Received &&
                                       e.text == "from " + hash_hex(from);
                            }),
              3);
    // The only conversation is the one with the test peer, so items[0] is it.
    const auto& messages = a.conversations.items[0].messages;
    std::vector<std::string> contents;
    for (const auto& m : messages) {
        contents.push_back(m.content);
        EXPECT_EQ(m.direction, Message_Direction::Incoming);
        EXPECT_EQ(m.state, Message_State::Delivered);
        EXPECT_FALSE(m.verified); // no stored key for this sender
        EXPECT_FALSE(m.stamped);
        // A single packet counts as Opportunistic; link and resource deliveries count as Direct.
        EXPECT_EQ(m.method, m.content == "by packet" ? Opportunistic : Direct);
    }
    // Sorted because the order in which the three routes land is not fixed.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"by link", "by packet", "by resource"}));
    const std::string file =
        conversations_dir(a.config) + "/" + hash_hex(from) + "/messages.msgpack";
    // The message that came as a resource must also have been persisted in the sender's
    // conversation file.
    EXPECT_NE(read_file(file).find("by resource"), std::string::npos);
}

TEST_F(Session_Bus, AnnouncedKeysVerifySendersEvenOutOfTheHotSet) {
    Node a, b;
    start(a, "a", "Alice");
    start(b, "b", "Bob");
    const Hash b_delivery = delivery_of(b.session);
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        b.poll();
        return find_peer(a.directory, b_delivery) != nullptr;
    }));
    // The directory keeps the Ed25519 half of the announced key.
    const Peer_Entry* bob = find_peer(a.directory, b_delivery);
    ASSERT_TRUE(bob->key.has_value());
    EXPECT_TRUE(
        std::equal(bob->key->begin(), bob->key->end(), b.session.identity.public_key.begin() + 32));

    // Pushed out of the hot set by other peers, Bob is still checked with the key the
    // library saw announced: his message is verified, one forged in his name refused.
    a.directory.entries.clear();
    // Called for its side effect of setting peer_rns; the identity path is then pointed at Bob's
    // file.
    make_peer_identity();
    peer_identity = b.config.identity_path; // the test peer sends as Bob
    const std::string to = session_delivery_hash_hex(a.session);
    drain(a.session);
    ASSERT_EQ(peer(a, {"send", to, "link", "t", "from Bob"}), 0);
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        return conversation_message_count(a.conversations, b_delivery) == 1;
    }));
    EXPECT_TRUE(a.conversations.items[0].messages[0].verified);
    make_peer_identity(); // a stranger, claiming Bob's address
    // The "claim=" argument makes a fresh identity present Bob's delivery hash. The signature does
    // not match, so the message is rejected and Bob's count stays at 1.
    ASSERT_EQ(peer(a, {"send", to, "link", "t", "forged", "0", "claim=" + hash_hex(b_delivery)}),
              0);
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        return a.session.status_text == "signature rejected";
    }));
    EXPECT_EQ(conversation_message_count(a.conversations, b_delivery), 1);
}

TEST_F(Session_Bus, StampCostIsEnforced) {
    Node a;
    a.config = node_config("a");
    a.config.stamp_cost = 8;
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", false));
    ASSERT_TRUE(session_start(a.session));
    const Hash from = make_peer_identity();
    const std::string to = session_delivery_hash_hex(a.session);
    drain(a.session);
    // The trailing "8" makes the peer stamp at the required cost; the second send carries no stamp
    // and must be refused.
    ASSERT_EQ(peer(a, {"send", to, "link", "t", "stamped", "8"}), 0);
    ASSERT_EQ(peer(a, {"send", to, "link", "t", "unstamped"}), 0);
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        return a.session.status_text == "stamp rejected";
    }));
    auto events = drain(a.session);
    EXPECT_TRUE(has_event(events, Event_Message_Received, "from " + hash_hex(from)));
    EXPECT_TRUE(has_event(events, Event_Error, "stamp rejected"));
    ASSERT_EQ(conversation_message_count(a.conversations, from), 1);
    EXPECT_EQ(a.conversations.items[0].messages[0].content, "stamped");
    EXPECT_TRUE(a.conversations.items[0].messages[0].stamped);
}

TEST_F(Session_Bus, ForeignAndRepeatedMessagesAreNotStored) {
    Node a;
    start(a, "a", "Alice");
    const Hash from = make_peer_identity();
    const std::string to = session_delivery_hash_hex(a.session);
    drain(a.session);
    // "to-other" addresses the message to a different destination. It is refused, and the count of
    // -1 means no conversation was ever made for the sender.
    ASSERT_EQ(peer(a, {"send", to, "link", "t", "not yours", "0", "to-other"}), 0);
    ASSERT_TRUE(poll_until({}, [&] {
        a.poll();
        return a.session.status_text == "lxmf message for another destination";
    }));
    EXPECT_EQ(conversation_message_count(a.conversations, from), -1);

    // "link+packet" delivers the same message by two routes. Only one copy is stored and one
    // Received event raised. Because there is no condition to wait for when nothing should happen,
    // a fixed 50 polls are used instead.
    ASSERT_EQ(peer(a, {"send", to, "link+packet", "t", "twice"}), 0);
    for (int i = 0; i < 50; ++i) a.poll();
    EXPECT_EQ(conversation_message_count(a.conversations, from), 1);
    auto events = drain(a.session);
    EXPECT_TRUE(has_event(events, Event_Error, "lxmf message for another destination"));
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const Session_Event& e) { return e.kind == Event_Message_Received; }),
        1);
}

TEST_F(Session_Bus, PagesAndFilesAreServed) {
    Node a;
    a.config = node_config("a");
    const std::string data = a.config.data_dir;
    // The folder is seeded with cases to refuse: a subfolder, cache-shaped and .tmp pages, and a
    // symlink in files/ pointing outside the data folder.
    std::filesystem::create_directories(data + "/pages/sub");
    std::filesystem::create_directories(data + "/files");
    std::ofstream(data + "/files/report.txt") << "quarterly";
    std::ofstream(data + "/files/gone.txt") << "soon gone";
    std::ofstream(data + "/pages/cache.index") << "index";
    std::ofstream(data + "/pages/cache_0123abcd__page_x.mu") << "cached";
    std::ofstream(data + "/pages/draft.tmp") << "draft";
    std::ofstream(root + "/secret") << "secret";
    std::filesystem::create_symlink(root + "/secret", data + "/files/secret");
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", true)) << a.session.status_text;
    ASSERT_TRUE(session_start(a.session));

    const Page_Server& server = a.session.page_server;
    ASSERT_TRUE(server.enabled);
    std::vector<std::string> registered;
    for (const auto& item : server.items) registered.push_back(item.request_path);
    // The index page is registered first; the files after it come in no fixed order, so only they
    // are sorted.
    std::sort(registered.begin() + 1, registered.end());
    EXPECT_EQ(registered,
              (std::vector<std::string>{"/page/index.mu", "/file/gone.txt", "/file/report.txt"}));
    // A registered file deleted since is not found, and still counted.
    std::filesystem::remove(data + "/files/gone.txt");
    // The session wrote the default index because none existed.
    EXPECT_EQ(read_file(data + "/pages/index.mu"), std::string(DEFAULT_INDEX_PAGE));

    make_peer_identity();
    const std::string node = hash_hex(node_destination_hash(a.session.identity.hash));
    const std::vector<std::string> paths = {
        "/page/index.mu",  "/page/missing.mu",  "/file/report.txt",
        "/file/missing",   "/page/cache.index", "/page/cache_0123abcd__page_x.mu",
        "/page/draft.tmp", "/file/secret",      "/other",
        "/page/../config", "/page/sub",         "/file/gone.txt"};
    // The helper writes the answer to each path to root/answer<i>, where i is the path's index in
    // the list.
    std::vector<std::string> args = {"fetch", node, root + "/answer"};
    args.insert(args.end(), paths.begin(), paths.end());
    ASSERT_EQ(peer(a, args), 0);

    const std::string page_nf(PAGE_NOT_FOUND), file_nf(FILE_NOT_FOUND);
    const std::vector<std::string> expected = {std::string(DEFAULT_INDEX_PAGE),
                                               page_nf,
                                               "quarterly",
                                               file_nf,
                                               page_nf,
                                               page_nf,
                                               page_nf,
                                               file_nf,
                                               page_nf,
                                               page_nf,
                                               page_nf,
                                               file_nf};
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(read_file(root + "/answer" + std::to_string(i)), expected[i]) << paths[i];
    // Every request is counted, including refused and not-found ones.
    EXPECT_EQ(server.total_served, static_cast<int64_t>(paths.size()));
    // Each registered item was asked for exactly once, so each count is 1.
    for (const auto& item : server.items) EXPECT_EQ(item.served_count, 1) << item.request_path;
}

} // namespace
