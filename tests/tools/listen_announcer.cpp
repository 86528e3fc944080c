// A crowd of peers for the listener tests: one node on a bus announcing
// several destinations, each with an identity of its own, then staying on
// the bus so that nodes started later hear them too (in the order given).
//
//   listen_announcer RNS_CONFIG WORK_DIR SECONDS KIND NAME COST ...
//       KIND is lxmf, node, pn or other; NAME is the announced name (any
//       bytes); COST is a stamp cost for lxmf or "-". Prints each
//       destination hash as 32 hex characters on a line of its own, then
//       "ready", then stays SECONDS seconds.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "librns.h"
#include "lxmf/announce.h"
#include "lxmf/destination.h"
#include "lxmf/hex.h"
#include "lxmf/identity.h"

namespace {

using Clock = std::chrono::steady_clock;

int die(const std::string& what) {
    const std::string line = "listen_announcer: " + what + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    return 1;
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

struct Announced {
    Rns_Identity* identity = nullptr;
    Rns_Destination* destination = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 7 || (argc - 4) % 3 != 0)
        return die("usage: RNS_CONFIG WORK_DIR SECONDS KIND NAME COST ...");
    const std::string work_dir = argv[2];
    const int seconds = std::atoi(argv[3]);
    Rns_Node* node = rns_node_create(argv[1]);
    if (!node) return die("node");

    std::vector<Announced> crowd;
    std::vector<std::pair<Rns_Destination*, std::vector<uint8_t>>> announces;
    std::vector<std::string> hashes;
    for (int i = 4; i + 2 < argc; i += 3) {
        const std::string kind = argv[i];
        const std::string name = argv[i + 1];
        const std::string cost_text = argv[i + 2];
        Lxmf_Identity me;
        const std::string path = work_dir + "/identity" + std::to_string(crowd.size());
        if (!identity_generate(me) || !identity_save_file(me, path)) return die("identity");
        Announced a;
        a.identity = rns_identity_load(path.c_str());
        if (!a.identity) return die("identity load");
        if (crowd.empty() && rns_node_set_identity(node, a.identity) != 0) return die("node id");

        const char* app = "lxmf";
        const char* aspect = "delivery";
        std::vector<uint8_t> app_data;
        if (kind == "lxmf") {
            std::optional<int64_t> cost;
            if (cost_text != "-") cost = std::atoll(cost_text.c_str());
            app_data = announce_app_data(name, cost);
        } else if (kind == "node") {
            app = "nomadnetwork", aspect = "node";
            app_data.assign(name.begin(), name.end());
        } else if (kind == "pn") {
            aspect = "propagation";
        } else if (kind == "other") {
            app = "example", aspect = "other";
            app_data.assign(name.begin(), name.end());
        } else {
            return die("unknown kind " + kind);
        }
        const char* aspects[] = {aspect};
        a.destination = rns_destination_create(node, a.identity, app, aspects, 1, 1);
        if (!a.destination) return die("destination");
        announces.emplace_back(a.destination, app_data);
        crowd.push_back(a);
        const std::string_view aspect_view[] = {aspect};
        Hash hash{};
        if (!destination_hash_of(me.hash, app, aspect_view, hash)) return die("hash");
        hashes.push_back(hash_hex(hash));
    }
    if (rns_node_start(node) != 0) return die("start");
    for (auto& [destination, app_data] : announces) {
        if (rns_destination_announce(destination, app_data.data(), app_data.size()) != 0)
            return die("announce");
    }
    for (const std::string& hash : hashes) say(hash);
    say("ready");

    // Staying on the bus answers the greeting of every node that starts.
    Rns_Event event{};
    std::vector<uint8_t> payload(64 * 1024);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::memset(&event, 0, sizeof event);
        event.payload = payload.data();
        event.payload_cap = payload.size();
        rns_event_poll(node, &event, 20);
    }
    for (Announced& a : crowd) {
        rns_destination_destroy(a.destination);
        rns_identity_destroy(a.identity);
    }
    rns_node_stop(node);
    rns_node_destroy(node);
    return 0;
}
