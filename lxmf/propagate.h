// The payload uploaded to a propagation node.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The packed message without its destination hash; empty for 16 bytes or fewer.
std::span<const uint8_t> propagation_body(std::span<const uint8_t> packed);
// [time, [destination hash || encrypted rest]] stamped with the wall clock; empty when
// the packed message is shorter than 16 bytes or the encrypted rest is empty.
std::vector<uint8_t> pack_propagation_payload(std::span<const uint8_t> packed,
                                              std::span<const uint8_t> encrypted_rest);
// The same with a given time.
std::vector<uint8_t> pack_propagation_payload_at(std::span<const uint8_t> packed,
                                                 std::span<const uint8_t> encrypted_rest,
                                                 double time);
