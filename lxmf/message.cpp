/*
 * Packs, unpacks, identifies and verifies LXMF messages. The wire form is the destination hash,
 * the source hash and the signature (MESSAGE_HEADER_LENGTH bytes), followed by a MessagePack array
 * of time, title, content, fields and an optional stamp. The id is the SHA-256 of hashed_part, and
 * the signature covers hashed_part followed by the id, so packing, unpacking and verifying all go
 * through hashed_part. A received message keeps offsets into its packed bytes so that its id is
 * recomputed from the sender's encoding. message_assign_id clears those offsets, so an own message
 * is re-encoded here.
 */
#include "lxmf/message.h"

#include <algorithm>
#include <cmath>

#include "lxmf/destination.h"
#include "lxmf/stamp.h"
#include "lxmf/wall_clock.h"

namespace {

std::span<const uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_payload(Msgpack_Writer& writer, std::string_view title, std::string_view content,
                   const Message_Fields& fields, double timestamp, std::span<const uint8_t> stamp) {
    // Four elements without a stamp and five with one. Title and content are always written as
    // bin, never as str.
    write_array_header(writer, stamp.empty() ? 4 : 5);
    write_f64(writer, timestamp);
    write_bin(writer, text_bytes(title));
    write_bin(writer, text_bytes(content));
    encode_fields(writer, fields);
    if (!stamp.empty()) write_bin(writer, stamp);
}

std::vector<uint8_t> payload_of(std::string_view title, std::string_view content,
                                const Message_Fields& fields, double timestamp,
                                std::span<const uint8_t> stamp) {
    Msgpack_Writer writer;
    writer_init(writer);
    write_payload(writer, title, content, fields, timestamp, stamp);
    // The bytes are moved out before writer_destroy, so the returned vector keeps them.
    std::vector<uint8_t> out = std::move(writer.bytes);
    writer_destroy(writer);
    return out;
}

// destination || source || payload without stamp. A received message keeps the sender's
// bytes of elements 0 to 3, under a four-element header (0x94) when a stamp or more
// followed them; an own message is hashed as this codec encodes it.
std::vector<uint8_t> hashed_part(const Lxmf_Message& message) {
    std::vector<uint8_t> out(message.destination_hash.begin(), message.destination_hash.end());
    append(out, message.source_hash);
    const std::size_t begin = message.received_begin, end = message.received_end;
    // Zero offsets, as own messages have, fail the first test and fall through to re-encoding.
    // Offsets that do not lie inside `packed` after the header are ignored the same way.
    if (begin >= MESSAGE_HEADER_LENGTH && begin < end && end <= message.packed.size()) {
        // Example: a five-element fixarray starts with 0x95 at the header's end, so begin is one
        // past the header; that byte is replaced by 0x94 and elements 0 to 3 follow. With exactly
        // four elements, begin equals the header length and the sender's own array header is kept.
        if (begin > MESSAGE_HEADER_LENGTH) out.push_back(0x94);
        append(out, std::span(message.packed).subspan(begin, end - begin));
        return out;
    }
    append(out, payload_without_stamp(message.title, message.content, message.fields,
                                      message.timestamp));
    return out;
}

// Decodes the payload array and notes, as offsets into the payload, the bytes the id
// covers: the whole array when it has four elements, else elements 0 to 3 alone.
bool decode_payload(Msgpack_Reader& reader, Msgpack_Value& payload, std::size_t& hashed_begin,
                    std::size_t& hashed_end) {
    uint64_t type = 0, count = 0;
    if (read_u8(reader, type) != Msgpack_Error::None) return false;
    Msgpack_Error err = Msgpack_Error::None;
    // Only array headers are accepted (fixarray, array 16, array 32). Any other type byte, or
    // fewer than four elements, fails.
    if (type >= 0x90 && type <= 0x9f)
        count = type - 0x90;
    else if (type == 0xdc)
        err = read_u16(reader, count);
    else if (type == 0xdd)
        err = read_u32(reader, count);
    else
        return false;
    if (err != Msgpack_Error::None || count < 4 || count > MSGPACK_MAX_ITEMS) return false;
    // With four elements the array header itself is hashed, so the range starts at 0. Otherwise it
    // starts after the header: a 0x95 fixarray gives 1, and a 0xdc header gives 3.
    hashed_begin = count == 4 ? 0 : static_cast<std::size_t>(reader.position);
    Msgpack_Value head, tail;
    // Elements 0 to 3 are decoded as a separate four-item array, so the reader position right
    // after them marks the end of the hashed range.
    if (decode_array(reader, 4, 0, head) != Msgpack_Error::None) return false;
    hashed_end = static_cast<std::size_t>(reader.position);
    // The remaining count - 4 elements are decoded as a second array and appended, so `payload`
    // holds all elements in wire order.
    if (decode_array(reader, count - 4, 0, tail) != Msgpack_Error::None) return false;
    for (Msgpack_Value& item : tail.array_items) head.array_items.push_back(std::move(item));
    payload = std::move(head);
    return true;
}

bool unpack_payload(const Msgpack_Value& payload, Lxmf_Message& message) {
    if (payload.kind != Msgpack_Kind::Array || payload.array_items.size() < 4) return false;
    const std::vector<Msgpack_Value>& items = payload.array_items;
    std::span<const uint8_t> title, content;
    // The time may be an integer or a double. Title and content may be bin, str or nil, and nil
    // gives empty text.
    if (!value_as_f64(items[0], message.timestamp) || !value_as_bytes(items[1], title) ||
        !value_as_bytes(items[2], content))
        return false;
    message.title.assign(title.begin(), title.end());
    message.content.assign(content.begin(), content.end());
    // A fields element that is not a map is ignored rather than rejected. Keys that are not
    // integers within the int64 range are dropped, and with a duplicate key the last pair wins.
    if (items[3].kind == Msgpack_Kind::Map) {
        for (const Msgpack_Pair& pair : items[3].map_pairs) {
            int64_t key = 0;
            if (value_as_int(pair.key, key)) message.fields[key] = clone_value(pair.value);
        }
    }
    std::span<const uint8_t> stamp;
    // A stamp is taken only from a non-empty fifth element of bin or str. Elements past the fifth
    // are ignored.
    if (items.size() >= 5 && value_as_bytes(items[4], stamp) && !stamp.empty())
        message.stamp.assign(stamp.begin(), stamp.end());
    return true;
}

} // namespace

void message_init(Lxmf_Message& message) {
    message = Lxmf_Message{};
    message.method = Direct;
}

void message_destroy(Lxmf_Message& message) {
    message = Lxmf_Message{};
}

void encode_fields(Msgpack_Writer& writer, const Message_Fields& fields) {
    write_map_header(writer, static_cast<uint32_t>(fields.size()));
    for (const auto& [key, value] : fields) {
        write_int(writer, key);
        write_value(writer, value);
    }
}

std::vector<uint8_t> pack_payload_core(const Lxmf_Message& message, bool include_stamp) {
    return payload_of(message.title, message.content, message.fields, message.timestamp,
                      include_stamp ? std::span<const uint8_t>(message.stamp)
                                    : std::span<const uint8_t>());
}

std::vector<uint8_t> payload_without_stamp(std::string_view title, std::string_view content,
                                           const Message_Fields& fields, double timestamp) {
    return payload_of(title, content, fields, timestamp, {});
}

bool message_assign_id(Lxmf_Message& message, const Lxmf_Identity* sender) {
    if (!sender) return false;
    // A timestamp of 0 means unset and is replaced by the wall clock.
    if (message.timestamp == 0) message.timestamp = wall_clock_seconds();
    // From here on the message is ours and hashed as this codec encodes it.
    message.received_begin = message.received_end = 0;
    message.source_hash = delivery_destination_hash(sender->hash);
    sha256_digest(hashed_part(message), message.message_id);
    return true;
}

bool message_pack(Lxmf_Message& message, const Lxmf_Identity* sender, int64_t stamp_cost,
                  std::span<const uint8_t> ticket) {
    if (!message_assign_id(message, sender)) return false;
    // The id is already fixed here, and hashed_part never includes the stamp, so stamping below
    // changes neither the signed bytes nor the id.
    std::vector<uint8_t> signed_part = hashed_part(message);
    // An existing stamp is kept, and a cost of 0 or below adds none.
    if (stamp_cost > 0 && message.stamp.empty()) {
        // Only a ticket of exactly TICKET_LENGTH bytes is used; any other length, empty included,
        // falls through to proof of work.
        if (ticket.size() == TICKET_LENGTH) {
            message.stamp = ticket_stamp(ticket, message.message_id);
        } else {
            // Refuses costs above the maximum, which no search could ever meet.
            int value = 0;
            if (!generate_stamp(message.message_id, stamp_cost, STAMP_WORKBLOCK_ROUNDS,
                                message.stamp, value))
                return false;
        }
    }
    // The signature covers hashed_part followed by the id.
    append(signed_part, message.message_id);
    Signature signature;
    if (!identity_sign(*sender, signed_part, signature)) return false;
    message.signature = signature;
    message.signature_validated = true;

    // The received offsets are zero, so later hashed_part calls re-encode this message instead of
    // slicing `packed`.
    std::vector<uint8_t> packed(message.destination_hash.begin(), message.destination_hash.end());
    append(packed, message.source_hash);
    append(packed, message.signature);
    append(packed, pack_payload_core(message, true));
    message.packed = std::move(packed);
    return true;
}

bool message_unpack(std::span<const uint8_t> bytes, Delivery_Method method, Lxmf_Message& out) {
    out = Lxmf_Message{};
    // At least one payload byte must follow the header. `out` is reset first, so on any failure it
    // is an empty message.
    if (bytes.size() <= MESSAGE_HEADER_LENGTH) return false;
    Lxmf_Message message;
    message_init(message);
    message.method = method;
    std::copy_n(bytes.begin(), HASH_LENGTH, message.destination_hash.begin());
    std::copy_n(bytes.begin() + HASH_LENGTH, HASH_LENGTH, message.source_hash.begin());
    std::copy_n(bytes.begin() + 2 * HASH_LENGTH, ED25519_SIGNATURE_LENGTH,
                message.signature.begin());

    Msgpack_Reader reader;
    reader_init(reader, bytes.subspan(MESSAGE_HEADER_LENGTH));
    Msgpack_Value payload;
    std::size_t hashed_begin = 0, hashed_end = 0;
    if (!decode_payload(reader, payload, hashed_begin, hashed_end)) return false;
    if (!unpack_payload(payload, message)) return false;
    // Bytes left after the payload array reject the whole message.
    if (static_cast<std::size_t>(reader.position) != reader.input.size()) return false;

    message.packed.assign(bytes.begin(), bytes.end());
    // Offsets are moved from payload-relative to packed-relative: with a 0x95 header,
    // received_begin is MESSAGE_HEADER_LENGTH + 1.
    message.received_begin = MESSAGE_HEADER_LENGTH + hashed_begin;
    message.received_end = MESSAGE_HEADER_LENGTH + hashed_end;
    sha256_digest(hashed_part(message), message.message_id);
    // The id is computed here, but the signature is checked only by message_verify with the
    // sender's public key.
    message.signature_validated = false;
    out = std::move(message);
    return true;
}

bool message_verify(Lxmf_Message& message, std::span<const uint8_t> public_key) {
    std::vector<uint8_t> signed_part = hashed_part(message);
    append(signed_part, message.message_id);
    // The result overwrites signature_validated, so a failed check clears an earlier success.
    message.signature_validated = signature_verify(public_key, signed_part, message.signature);
    return message.signature_validated;
}

bool message_verify_if_key(Lxmf_Message& message, std::span<const uint8_t> public_key) {
    if (public_key.empty()) return true;
    return message_verify(message, public_key);
}

bool message_time_seconds(double timestamp, int64_t& out) {
    out = 0;
    // 2^63 is exactly representable; anything at or above it, or NaN, does not fit.
    if (!std::isfinite(timestamp) || timestamp >= 9223372036854775808.0 ||
        timestamp < -9223372036854775808.0)
        return false;
    // The cast truncates toward zero: 1.9 gives 1 and -1.9 gives -1.
    out = static_cast<int64_t>(timestamp);
    return true;
}
