// A listener for the screen tests: joins a bus and prints every announce it
// hears, one line each, so a test can count a node's announces.
//
//   announce_watch RNS_CONFIG IDENTITY SECONDS
//       prints "ready" once on the bus, then "announce <destination hex>"
//       per announce (a node that started earlier replays its last ones),
//       and ends after SECONDS.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "librns.h"
#include "lxmf/hex.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    Rns_Node* node = rns_node_create(argv[1]);
    Rns_Identity* identity = rns_identity_load(argv[2]);
    if (!node || !identity || rns_node_set_identity(node, identity) != 0 ||
        rns_node_start(node) != 0) {
        say("announce_watch: no node");
        return 1;
    }
    say("ready");
    std::vector<uint8_t> payload(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    while (std::chrono::steady_clock::now() < end) {
        Rns_Event event;
        std::memset(&event, 0, sizeof event);
        event.payload = payload.data();
        event.payload_cap = payload.size();
        if (rns_event_poll(node, &event, 20) != 0 || event.kind != RNS_EVENT_ANNOUNCE) continue;
        if (event.destination_len != HASH_LENGTH) continue;
        Hash hash;
        std::memcpy(hash.data(), event.destination, HASH_LENGTH);
        say("announce " + hash_hex(hash));
    }
    rns_node_stop(node);
    rns_identity_destroy(identity);
    rns_node_destroy(node);
    return 0;
}
