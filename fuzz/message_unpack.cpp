// Unpacks any input as a packed message, directly and as opportunistic data; what
// unpacks must re-encode and verify without harm, and keeps its id when re-encoding
// gives back the payload it came in.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lxmf/inbound.h"
#include "lxmf/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    Lxmf_Message message;
    if (message_unpack(input, Direct, message)) {
        if (message.packed.size() != size) abort();
        // A key from the input itself: usually not a curve point, sometimes one.
        std::span<const uint8_t> key = input.subspan(0, 32);
        message_verify(message, key);
        message_verify_if_key(message, {});
        int64_t seconds = 0;
        message_time_seconds(message.timestamp, seconds);
        std::vector<uint8_t> payload = pack_payload_core(message, true);

        Lxmf_Message again;
        std::vector<uint8_t> repacked(input.begin(), input.begin() + MESSAGE_HEADER_LENGTH);
        repacked.insert(repacked.end(), payload.begin(), payload.end());
        if (!message_unpack(repacked, Direct, again)) abort();
        if (again.stamp != message.stamp) abort();
        if (repacked == message.packed && again.message_id != message.message_id) abort();
    } else if (!message.packed.empty() || !message.title.empty() || !message.fields.empty()) {
        abort();
    }

    Hash own{};
    if (size > 0) own.fill(data[0]);
    Lxmf_Message opportunistic;
    unpack_opportunistic(own, input, opportunistic);
    return 0;
}
