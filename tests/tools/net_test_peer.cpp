// A peer for the network tests, built on the library's C interface and the
// LXMF layer: it joins a bus, sends one LXMF message to a node by a chosen
// route, or fetches one page or file from a node, then leaves.
//
//   net_test_peer RNS_CONFIG IDENTITY send DEST_HEX ROUTE TITLE CONTENT [STAMP_COST] [to-other]
//       ROUTE is link, resource or packet; to-other addresses the message to
//       another destination while still delivering it to DEST_HEX.
//       ROUTE link+packet sends the same message twice, by link and by packet.
//       claim=HEX after the cost puts another source address on the message,
//       which this identity's signature then does not cover: a forgery.
//   net_test_peer RNS_CONFIG IDENTITY fetch NODE_HEX OUT_PREFIX PATH...
//       requests each path on one link and writes answer i to OUT_PREFIX<i>;
//       exit status 0 when every request was answered.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "librns.h"
#include "lxmf/identity.h"
#include "lxmf/message.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Peer_Node {
    Rns_Node* node = nullptr;
    Rns_Identity* identity = nullptr;
    Rns_Event event{};
    std::vector<uint8_t> payload = std::vector<uint8_t>(17 * 1024 * 1024);
};

int die(const char* what) {
    std::fprintf(stderr, "net_test_peer: %s\n", what);
    return 1;
}

bool poll_one(Peer_Node& p) {
    std::memset(&p.event, 0, sizeof p.event);
    p.event.payload = p.payload.data();
    p.event.payload_cap = p.payload.size();
    return rns_event_poll(p.node, &p.event, 10) == 0 && p.event.kind != RNS_EVENT_NONE;
}

bool same16(const uint8_t* a, uint64_t len, const Hash& b) {
    return len == 16 && std::memcmp(a, b.data(), 16) == 0;
}

// Waits for an event that `match` accepts, up to the deadline.
template <typename Match> bool wait_for(Peer_Node& p, Clock::time_point deadline, Match match) {
    while (Clock::now() < deadline) {
        if (poll_one(p) && match(p.event)) return true;
    }
    return false;
}

bool has_path(Peer_Node& p, const Hash& destination) {
    std::vector<Rns_Path_Info> table(64);
    uint64_t count = 0;
    rns_path_table(p.node, table.data(), table.size(), &count, -1);
    for (uint64_t i = 0; i < count && i < table.size(); ++i) {
        if (same16(table[i].destination, table[i].destination_len, destination)) return true;
    }
    return false;
}

bool wait_path(Peer_Node& p, const Hash& destination, Clock::time_point deadline) {
    rns_path_request(p.node, destination.data());
    while (!has_path(p, destination)) {
        if (Clock::now() >= deadline) return false;
        poll_one(p);
    }
    return true;
}

Rns_Link* open_link(Peer_Node& p, const Hash& destination, Clock::time_point deadline) {
    Rns_Link* link = rns_link_open(p.node, destination.data());
    if (!link) return nullptr;
    uint8_t id[16];
    uint64_t id_len = 0;
    rns_link_id(link, id, sizeof id, &id_len);
    bool up = wait_for(p, deadline, [&](const Rns_Event& e) {
        return (e.kind == RNS_EVENT_LINK_ESTABLISHED || e.kind == RNS_EVENT_LINK_CLOSED) &&
               e.link_id_len == 16 && std::memcmp(e.link_id, id, 16) == 0;
    });
    if (!up || p.event.kind != RNS_EVENT_LINK_ESTABLISHED) {
        rns_link_close(link);
        return nullptr;
    }
    return link;
}

// Lets queued frames go out before the node stops.
void settle(Peer_Node& p, int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) poll_one(p);
}

int run_send(Peer_Node& p, const Lxmf_Identity& me, char** args, int count) {
    if (count < 4) return die("send needs DEST_HEX ROUTE TITLE CONTENT");
    Hash destination{};
    if (!hex_to_hash(args[0], destination)) return die("bad destination");
    const std::string route = args[1];
    const int64_t cost = count > 4 ? std::atoll(args[4]) : 0;
    bool to_other = false;
    std::optional<Hash> claimed;
    for (int i = 5; i < count; ++i) {
        const std::string option = args[i];
        if (option == "to-other") to_other = true;
        if (option.starts_with("claim=")) {
            Hash source{};
            if (!hex_to_hash(option.substr(6), source)) return die("bad claimed source");
            claimed = source;
        }
    }

    Lxmf_Message message;
    message_init(message);
    message.destination_hash = destination;
    if (to_other) message.destination_hash.fill(0x42);
    message.title.assign(args[2], args[2] + std::strlen(args[2]));
    message.content.assign(args[3], args[3] + std::strlen(args[3]));
    message.method = route == "packet" ? Opportunistic : Direct;
    if (!message_pack(message, &me, cost, {})) return die("pack failed");
    std::vector<uint8_t> packed(message.packed.begin(), message.packed.end());
    message_destroy(message);
    if (claimed) std::copy(claimed->begin(), claimed->end(), packed.begin() + 16);

    const auto deadline = Clock::now() + std::chrono::seconds(15);
    if (!wait_path(p, destination, deadline)) return die("no path");
    Rns_Status status = 0;
    // An opportunistic packet goes without the destination hash.
    auto send_packet = [&] {
        return rns_packet_send(p.node, destination.data(), packed.data() + 16, packed.size() - 16);
    };
    if (route == "packet") {
        status = send_packet();
    } else {
        Rns_Link* link = open_link(p, destination, deadline);
        if (!link) return die("link failed");
        status = route == "resource"
                     ? rns_link_send_resource(link, packed.data(), packed.size(), "lxmf")
                     : rns_link_send(link, packed.data(), packed.size());
        settle(p, 300);
        rns_link_close(link);
        if (status == 0 && route == "link+packet") status = send_packet();
    }
    if (status != 0) return die("send refused");
    settle(p, 200);
    return 0;
}

int run_fetch(Peer_Node& p, char** args, int count) {
    if (count < 3) return die("fetch needs NODE_HEX OUT_PREFIX PATH...");
    Hash node{};
    if (!hex_to_hash(args[0], node)) return die("bad node");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    if (!wait_path(p, node, deadline)) return die("no path");
    Rns_Link* link = open_link(p, node, deadline);
    if (!link) return die("link failed");
    int status = 0;
    for (int i = 2; i < count; ++i) {
        uint8_t id[16];
        uint64_t id_len = 0;
        if (rns_link_request(p.node, link, args[i], nullptr, 0, 10000, id, sizeof id, &id_len) !=
            0) {
            status = die("request refused");
            break;
        }
        bool answered = wait_for(p, deadline, [&](const Rns_Event& e) {
            const bool ours = e.request_id_len == 16 && std::memcmp(e.request_id, id, 16) == 0;
            return ours && (e.kind == RNS_EVENT_RESPONSE || e.kind == RNS_EVENT_REQUEST_FAILED ||
                            e.kind == RNS_EVENT_RESOURCE_CONCLUDED);
        });
        if (!answered || p.event.kind == RNS_EVENT_REQUEST_FAILED) {
            status = die("no answer");
            break;
        }
        std::ofstream out(std::string(args[1]) + std::to_string(i - 2), std::ios::binary);
        out.write(reinterpret_cast<const char*>(p.event.payload),
                  static_cast<std::streamsize>(p.event.payload_len));
        if (!out) {
            status = die("cannot write answer");
            break;
        }
    }
    rns_link_close(link);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return die("usage: RNS_CONFIG IDENTITY send|fetch ...");
    Lxmf_Identity me;
    if (!identity_load_file(argv[2], me)) return die("identity");
    Peer_Node p;
    p.node = rns_node_create(argv[1]);
    p.identity = rns_identity_load(argv[2]);
    if (!p.node || !p.identity || rns_node_set_identity(p.node, p.identity) != 0)
        return die("node");
    const char* aspects[] = {"delivery"};
    Rns_Destination* own = rns_destination_create(p.node, p.identity, "lxmf", aspects, 1, 1);
    if (!own || rns_node_start(p.node) != 0) return die("start");
    const std::string command = argv[3];
    int status = command == "send"    ? run_send(p, me, argv + 4, argc - 4)
                 : command == "fetch" ? run_fetch(p, argv + 4, argc - 4)
                                      : die("unknown command");
    rns_destination_destroy(own);
    rns_node_stop(p.node);
    rns_identity_destroy(p.identity);
    rns_node_destroy(p.node);
    return status;
}
