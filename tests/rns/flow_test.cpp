// Two nodes driven through the binding alone, the way the session drives its node.
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/identity.h"
#include "rns/link.h"
#include "rns/node.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdlib.h>

using namespace std::string_view_literals;

namespace {

// A temporary directory holding a configuration with one UnixBus interface whose path lies inside
// it, so every node made from that file attaches to the same bus; the destructor removes the
// directory and ignores errors.
struct Flow_Dir {
    std::string path;
    Flow_Dir() {
        char pattern[] = "/tmp/rns-flow-XXXXXX";
        // mkdtemp replaces the X characters in pattern in place and returns it; path copies the
        // result.
        path = mkdtemp(pattern);
        std::ofstream(path + "/rns.conf") << "[interfaces]\n  [[Test Bus]]\n    type = UnixBus\n"
                                          << "    enabled = yes\n    path = " << path << "/bus\n";
    }
    ~Flow_Dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Writes 64 random bytes to a file named after the node and returns its path for
    // identity_load.
    std::string identity(const std::string& name) {
        std::ifstream random("/dev/urandom", std::ios::binary);
        char key[64];
        random.read(key, sizeof key);
        std::ofstream(path + "/" + name, std::ios::binary).write(key, sizeof key);
        return path + "/" + name;
    }
};

// One node with its identity, an lxmf/delivery destination and a nomadnetwork/node destination,
// plus a 64 KiB buffer that event_poll fills with payloads.
struct Flow_Node {
    Rns_Node* node = nullptr;
    Rns_Identity* identity = nullptr;
    Rns_Destination* delivery = nullptr;
    Rns_Destination* page_node = nullptr;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);

    // The node is created and given its identity before any destination is created, and is started
    // last; the destructor undoes this by destroying destinations, stopping, then destroying
    // identity and node.
    Flow_Node(Flow_Dir& dir, const std::string& name) {
        std::string_view delivery_aspect[] = {"delivery"sv};
        std::string_view node_aspect[] = {"node"sv};
        EXPECT_EQ(node_create(dir.path + "/rns.conf", node), rns_status::Ok);
        EXPECT_EQ(identity_load(dir.identity(name), identity), rns_status::Ok);
        EXPECT_EQ(node_set_identity(node, identity), rns_status::Ok);
        EXPECT_EQ(destination_create(node, identity, "lxmf", delivery_aspect, true, delivery),
                  rns_status::Ok);
        EXPECT_EQ(destination_set_proof_strategy(delivery, 1), rns_status::Ok);
        EXPECT_EQ(destination_create(node, identity, "nomadnetwork", node_aspect, true, page_node),
                  rns_status::Ok);
        EXPECT_EQ(node_start(node), rns_status::Ok);
    }
    ~Flow_Node() {
        destination_destroy(delivery);
        destination_destroy(page_node);
        node_stop(node);
        identity_destroy(identity);
        node_destroy(node);
    }
};

// Polls both nodes until the handler, given each event, says it is done.
bool drain(std::vector<Flow_Node*> nodes,
           const std::function<bool(Flow_Node&, const Rns_Event&)>& handle) {
    // Ten seconds in all; each node is drained until a poll fails or returns a None event, then
    // the next node, returning true on the first event the handler accepts.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        for (Flow_Node* n : nodes) {
            Rns_Event ev;
            while (event_poll(n->node, 1, n->buffer, ev) == rns_status::Ok &&
                   event_kind(ev) != Rns_Event_Kind::None)
                if (handle(*n, ev)) return true;
        }
    }
    return false;
}

} // namespace

TEST(RnsFlow, AnnounceLinkRequestAndAnswer) {
    Flow_Dir dir;
    Flow_Node server(dir, "server"), client(dir, "client");
    ASSERT_EQ(destination_register_request_handler(server.page_node, "/page/index.mu"),
              rns_status::Ok);
    // Sent with the page destination's announce and expected back unchanged at the client.
    const std::vector<uint8_t> app{0x91, 0xc4, 0x01, 0x41};
    ASSERT_EQ(destination_announce(server.page_node, app), rns_status::Ok);

    std::vector<uint8_t> dest, identity_hash;
    ASSERT_TRUE(drain({&server, &client}, [&](Flow_Node& n, const Rns_Event& ev) {
        // Only the client's announces matter; the server's events are drained and ignored.
        if (&n != &client || event_kind(ev) != Rns_Event_Kind::Announce) return false;
        auto d = event_destination(ev), i = event_identity_hash(ev), data = event_data(ev);
        dest.assign(d.begin(), d.end());
        identity_hash.assign(i.begin(), i.end());
        EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), app);
        // One hop, since the client hears the server directly on the shared bus.
        EXPECT_EQ(ev.hops, 1);
        return true;
    }));
    ASSERT_EQ(dest.size(), 16u);
    // The bundled library has the optional call: the announced key, which hashes to the
    // announced identity.
    std::array<uint8_t, 64> key{};
    ASSERT_EQ(identity_recall(client.node, dest, key), rns_status::Ok);
    uint8_t digest[32];
    // The first 16 of the 32 digest bytes must equal the identity hash carried in the announce.
    SHA256(key.data(), key.size(), digest);
    EXPECT_EQ(std::vector<uint8_t>(digest, digest + 16), identity_hash);

    Rns_Path_Info paths[512];
    uint64_t count = 0;
    // Only one destination was announced, so the client's table holds exactly one path, to it.
    ASSERT_EQ(path_table(client.node, paths, -1, count), rns_status::Ok);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(0, std::memcmp(paths[0].destination, dest.data(), 16));
    Rns_Interface_Info ifaces[4];
    ASSERT_EQ(interface_list(client.node, ifaces, count), rns_status::Ok);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(interface_name(ifaces[0]), "Test Bus");
    EXPECT_EQ(interface_type(ifaces[0]), "UnixBus");

    Rns_Link* link = nullptr;
    // The link id is readable right after link_open and must match the id carried by the later
    // Link_Established event.
    ASSERT_EQ(link_open(client.node, dest, link), rns_status::Ok);
    Rns_Id link_ident;
    ASSERT_EQ(link_id(link, link_ident), rns_status::Ok);
    ASSERT_TRUE(drain({&server, &client}, [&](Flow_Node& n, const Rns_Event& ev) {
        if (&n != &client || event_kind(ev) != Rns_Event_Kind::Link_Established) return false;
        auto got = event_link_id(ev);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), link_ident.begin(), link_ident.end()));
        return true;
    }));

    Rns_Id request_id;
    ASSERT_EQ(link_request(client.node, link, "/page/index.mu", {}, 5000, request_id),
              rns_status::Ok);
    // A successful request gets a non-zero id, which the Response event must carry back.
    EXPECT_NE(request_id, Rns_Id{});
    const std::string page = ">Welcome";
    std::string answered;
    // One drain serves both sides: the server answers the Request inside the handler, and the
    // client's Response ends the wait.
    ASSERT_TRUE(drain({&server, &client}, [&](Flow_Node& n, const Rns_Event& ev) {
        if (&n == &server && event_kind(ev) == Rns_Event_Kind::Request) {
            std::string_view path;
            EXPECT_EQ(event_path(ev, path), rns_status::Ok);
            EXPECT_EQ(path, "/page/index.mu");
            EXPECT_EQ(ev.request_flag, 0);
            std::vector<uint8_t> bytes(page.begin(), page.end());
            // The request id view from the event is handed straight back to request_respond.
            EXPECT_EQ(request_respond(server.node, event_request_id(ev), bytes), rns_status::Ok);
        }
        if (&n == &client && event_kind(ev) == Rns_Event_Kind::Response) {
            auto id = event_request_id(ev);
            EXPECT_TRUE(std::equal(id.begin(), id.end(), request_id.begin(), request_id.end()));
            auto data = event_data(ev);
            answered.assign(data.begin(), data.end());
            return true;
        }
        return false;
    }));
    EXPECT_EQ(answered, page);

    const std::vector<uint8_t> secret{'s', 'e', 'c', 'r', 'e', 't'};
    std::vector<uint8_t> cipher;
    ASSERT_EQ(destination_encrypt(dest, secret, cipher), rns_status::Ok);
    // For six bytes of plaintext the ciphertext is pinned at 96 bytes.
    EXPECT_EQ(cipher.size(), 32u + 16 + 16 + 32);
    EXPECT_EQ(link_send_resource(link, {}, ""), rns_status::Ok) << "empty data goes as null";
    link_close(link);
}

TEST(RnsFlow, TablesLargerThanTheBuffer) {
    Flow_Dir dir;
    // Adds a second interface on a second bus, so a node made from this file has two interfaces
    // while first and second sit on the first bus only.
    std::ofstream(dir.path + "/two.conf")
        << "[interfaces]\n  [[Test Bus]]\n    type = UnixBus\n    enabled = yes\n    path = "
        << dir.path << "/bus\n  [[Second Bus]]\n    type = UnixBus\n    enabled = yes\n"
        << "    path = " << dir.path << "/second-bus\n";
    Flow_Node first(dir, "first"), second(dir, "second");
    Rns_Node* watcher = nullptr;
    // The watcher has no identity or destinations; it only listens.
    ASSERT_EQ(node_create(dir.path + "/two.conf", watcher), rns_status::Ok);
    ASSERT_EQ(node_start(watcher), rns_status::Ok);
    ASSERT_EQ(destination_announce(first.delivery, {}), rns_status::Ok);
    ASSERT_EQ(destination_announce(second.delivery, {}), rns_status::Ok);

    std::vector<uint8_t> buffer(4096);
    int heard = 0;
    // Up to 1000 polls to hear both announces.
    for (int i = 0; i < 1000 && heard < 2; i++) {
        Rns_Event ev;
        ASSERT_EQ(event_poll(watcher, 1, buffer, ev), rns_status::Ok);
        heard += event_kind(ev) == Rns_Event_Kind::Announce;
    }
    ASSERT_EQ(heard, 2);

    Rns_Path_Info one_path[1];
    uint64_t count = 0;
    // Like the interface list: a table that did not fit is not a success.
    EXPECT_EQ(path_table(watcher, one_path, -1, count), rns_status::Buffer_Too_Small);
    EXPECT_EQ(count, 2u) << "the whole count, for the caller to read again";
    Rns_Interface_Info one_iface[1];
    EXPECT_EQ(interface_list(watcher, one_iface, count), rns_status::Buffer_Too_Small);
    EXPECT_EQ(count, 2u) << "the whole count, for the caller to clamp";
    // The single slot still holds the first interface.
    EXPECT_EQ(interface_name(one_iface[0]), "Test Bus");
    node_stop(watcher);
    node_destroy(watcher);
}

// An empty path selects the default configuration, whose one interface is named Default Bus.
TEST(RnsFlow, EmptyConfigurationPathMeansTheDefault) {
    Rns_Node* node = nullptr;
    ASSERT_EQ(node_create("", node), rns_status::Ok);
    Rns_Interface_Info info[2];
    uint64_t count = 0;
    ASSERT_EQ(interface_list(node, info, count), rns_status::Ok);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(interface_name(info[0]), "Default Bus");
    node_destroy(node);
}
