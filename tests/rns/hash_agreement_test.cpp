// The destinations the network library creates carry the hashes the LXMF layer computes.
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "rns/destination.h"
#include "rns/event.h"
#include "rns/identity.h"
#include "rns/node.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

using namespace std::string_view_literals;

TEST(RnsHashAgreement, LibraryDestinationsMatchTheLxmfLayer) {
    char pattern[] = "/tmp/rns-hash-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/rns.conf") << "[interfaces]\n  [[Bus]]\n    type = UnixBus\n"
                                     << "    enabled = yes\n    path = " << dir << "/bus\n";
    // The LXMF layer generates and saves the identity; both library identities below are loaded
    // from that one file, so both nodes carry it.
    Lxmf_Identity own;
    ASSERT_TRUE(identity_generate(own));
    ASSERT_TRUE(identity_save_file(own, dir + "/identity"));

    Rns_Node *sender = nullptr, *listener = nullptr;
    Rns_Identity *identity = nullptr, *listener_identity = nullptr;
    ASSERT_EQ(node_create(dir + "/rns.conf", sender), rns_status::Ok);
    ASSERT_EQ(node_create(dir + "/rns.conf", listener), rns_status::Ok);
    ASSERT_EQ(identity_load(dir + "/identity", identity), rns_status::Ok);
    ASSERT_EQ(identity_load(dir + "/identity", listener_identity), rns_status::Ok);
    ASSERT_EQ(node_set_identity(sender, identity), rns_status::Ok);
    ASSERT_EQ(node_set_identity(listener, listener_identity), rns_status::Ok);

    // Each app and aspect pair with the hash the LXMF layer computes from own.hash.
    struct Case {
        std::string_view app, aspect;
        Hash expect;
    } cases[] = {{"lxmf", "delivery", delivery_destination_hash(own.hash)},
                 {"nomadnetwork", "node", node_destination_hash(own.hash)}};
    std::vector<Rns_Destination*> made;
    for (const Case& c : cases) {
        std::string_view aspects[] = {c.aspect};
        Rns_Destination* d = nullptr;
        ASSERT_EQ(destination_create(sender, identity, c.app, aspects, true, d), rns_status::Ok);
        made.push_back(d);
    }
    // The listener is started first so it is already running when the announces go out.
    ASSERT_EQ(node_start(listener), rns_status::Ok);
    ASSERT_EQ(node_start(sender), rns_status::Ok);
    for (Rns_Destination* d : made) ASSERT_EQ(destination_announce(d, {}), rns_status::Ok);

    // The hashes the library puts on the wire, as another node hears them.
    std::vector<Hash> heard;
    std::vector<uint8_t> buffer(4096);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops at two announces, after ten seconds or on a failed poll; each round polls the sender,
    // then the listener, and only the listener's event is kept in ev and examined.
    while (heard.size() < 2 && std::chrono::steady_clock::now() < until) {
        Rns_Event ev;
        if (event_poll(sender, 1, buffer, ev) != rns_status::Ok) break;
        if (event_poll(listener, 1, buffer, ev) != rns_status::Ok) break;
        if (event_kind(ev) != Rns_Event_Kind::Announce) continue;
        // Every announce carries the shared identity's hash.
        EXPECT_TRUE(hash_equals(own.hash, event_identity_hash(ev)));
        Hash h{};
        auto dest = event_destination(ev);
        ASSERT_EQ(dest.size(), 16u);
        std::copy(dest.begin(), dest.end(), h.begin());
        heard.push_back(h);
    }
    ASSERT_EQ(heard.size(), 2u);
    // Announces are expected in the order the destinations were created and announced.
    EXPECT_EQ(heard[0], cases[0].expect);
    EXPECT_EQ(heard[1], cases[1].expect);

    for (Rns_Destination* d : made) destination_destroy(d);
    node_stop(sender);
    node_stop(listener);
    identity_destroy(identity);
    identity_destroy(listener_identity);
    node_destroy(sender);
    node_destroy(listener);
    std::error_code ec;
    // The error_code overload makes a failed cleanup report into ec rather than throw.
    std::filesystem::remove_all(dir, ec);
}
