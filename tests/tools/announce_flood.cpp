// A crowd of destinations for the path tests: one node on a bus that announces
// many destinations of one identity, then stays so that nodes started later
// hear them too.
//
//   announce_flood RNS_CONFIG IDENTITY COUNT SECONDS
//       announces COUNT destinations "flood.<n>" whose hashes all begin with
//       a byte below 0xff, so that a destination beginning with 0xff sorts
//       after every one of them. Stays SECONDS seconds.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "librns.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"

namespace {

using Clock = std::chrono::steady_clock;

int die(const std::string& what) {
    const std::string line = "announce_flood: " + what + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return die("usage: RNS_CONFIG IDENTITY COUNT SECONDS");
    const int count = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);
    Lxmf_Identity me;
    if (!identity_load_file(argv[2], me)) return die("identity");
    Rns_Node* node = rns_node_create(argv[1]);
    Rns_Identity* identity = rns_identity_load(argv[2]);
    if (!node || !identity || rns_node_set_identity(node, identity) != 0) return die("node");

    std::vector<Rns_Destination*> crowd;
    for (int n = 0; static_cast<int>(crowd.size()) < count; ++n) {
        const std::string aspect = std::to_string(n);
        const std::string_view aspects[] = {aspect};
        Hash hash{};
        if (!destination_hash_of(me.hash, "flood", aspects, hash)) return die("hash");
        if (hash[0] == 0xff) continue;
        const char* c_aspects[] = {aspect.c_str()};
        Rns_Destination* d = rns_destination_create(node, identity, "flood", c_aspects, 1, 1);
        if (!d) return die("destination");
        crowd.push_back(d);
    }
    if (rns_node_start(node) != 0) return die("start");
    for (Rns_Destination* d : crowd)
        if (rns_destination_announce(d, nullptr, 0) != 0) return die("announce");

    // Staying on the bus sends what is queued and answers the greeting of every node that starts.
    Rns_Event event{};
    std::vector<uint8_t> payload(64 * 1024);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        std::memset(&event, 0, sizeof event);
        event.payload = payload.data();
        event.payload_cap = payload.size();
        rns_event_poll(node, &event, 20);
    }
    for (Rns_Destination* d : crowd) rns_destination_destroy(d);
    rns_node_stop(node);
    rns_identity_destroy(identity);
    rns_node_destroy(node);
    return 0;
}
