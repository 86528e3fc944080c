/*
 * Builds the payload uploaded to a propagation node as the MessagePack array [time, [hash ||
 * encrypted rest]]. The hash is the first HASH_LENGTH bytes of the packed message.
 * pack_propagation_payload stamps it with wall_clock_seconds, and the _at variant takes the time
 * from the caller.
 */
#include "lxmf/propagate.h"

#include "lxmf/hex.h"
#include "lxmf/msgpack.h"
#include "lxmf/wall_clock.h"

std::span<const uint8_t> propagation_body(std::span<const uint8_t> packed) {
    // Only the leading HASH_LENGTH bytes are cut; what follows them is returned as a view into the
    // same storage.
    if (packed.size() <= HASH_LENGTH) return {};
    return packed.subspan(HASH_LENGTH);
}

std::vector<uint8_t> pack_propagation_payload(std::span<const uint8_t> packed,
                                              std::span<const uint8_t> encrypted_rest) {
    return pack_propagation_payload_at(packed, encrypted_rest, wall_clock_seconds());
}

std::vector<uint8_t> pack_propagation_payload_at(std::span<const uint8_t> packed,
                                                 std::span<const uint8_t> encrypted_rest,
                                                 double time) {
    if (packed.size() < HASH_LENGTH || encrypted_rest.empty()) return {};
    // Only the hash is taken from the packed message; encrypted_rest takes the place of everything
    // after it.
    std::vector<uint8_t> joined(packed.begin(), packed.begin() + HASH_LENGTH);
    joined.insert(joined.end(), encrypted_rest.begin(), encrypted_rest.end());
    Msgpack_Writer writer;
    writer_init(writer);
    write_array_header(writer, 2);
    write_f64(writer, time);
    write_array_header(writer, 1);
    write_bin(writer, joined);
    // Moving the buffer out returns the result without copying it.
    std::vector<uint8_t> out = std::move(writer.bytes);
    writer_destroy(writer);
    return out;
}
