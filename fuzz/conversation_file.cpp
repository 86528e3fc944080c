// Reads any input as a conversation file; what it reads must write a file that
// reads back to the same conversation.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "store/conversation_file.h"
#include "store/conversations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Hash peer;
    peer.fill(0x5a);
    Conversations read;
    if (!conversations_decode_file(read, peer, std::span<const uint8_t>(data, size))) {
        if (!read.items.empty()) abort();
        return 0;
    }
    if (read.items.size() != 1 || read.items[0].peer_hash != peer) abort();
    std::vector<uint8_t> written = conversation_encode(read.items[0]);

    Conversations again;
    if (!conversations_decode_file(again, peer, written)) abort();
    if (again.items.size() != 1 || conversation_encode(again.items[0]) != written) abort();
    return 0;
}
