// Reads any input as the peer file; what it reads, whole or up to the damage,
// must write a file that reads back to the same peers.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "store/peer_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<Peer_Entry> peers;
    peers_decode(std::span<const uint8_t>(data, size), peers);
    std::vector<uint8_t> written = peers_encode(peers);
    std::vector<Peer_Entry> again;
    if (!peers_decode(written, again) || again.size() != peers.size()) abort();
    if (peers_encode(again) != written) abort();
    return 0;
}
