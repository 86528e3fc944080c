// The LXMF message: record, packed wire form, id, signature and unpacking.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "lxmf/crypto.h"
#include "lxmf/delivery_method.h"
#include "lxmf/hex.h"
#include "lxmf/identity.h"
#include "lxmf/msgpack.h"

// Field key of the id of the message answered, a 32-byte Bin.
constexpr int64_t REPLY_TO_FIELD = 8;
// Destination, source and signature come before the payload.
constexpr std::size_t MESSAGE_HEADER_LENGTH = 2 * HASH_LENGTH + ED25519_SIGNATURE_LENGTH;

// Kept in ascending signed key order, which is the order they are encoded in.
using Message_Fields = std::map<int64_t, Msgpack_Value>;

struct Lxmf_Message {
    Hash destination_hash{};
    Hash source_hash{};
    Signature signature{};
    Digest message_id{};
    // Seconds since the Unix epoch; 0 until set. A peer's value may be any double,
    // NaN included: convert it only through message_time_seconds.
    double timestamp = 0;
    std::string title;
    std::string content;
    Message_Fields fields;
    // Empty, a 16-byte ticket stamp or a 32-byte proof of work.
    std::vector<uint8_t> stamp;
    // Not on the wire.
    Delivery_Method method{};
    std::vector<uint8_t> packed;
    bool signature_validated = false;
    // Where elements 0 to 3 of a received payload lie in `packed`, which the id and
    // signature cover as the sender encoded them. Both 0 for own messages, which are
    // hashed as this codec encodes them.
    std::size_t received_begin = 0;
    std::size_t received_end = 0;
};

void message_init(Lxmf_Message& message);
void message_destroy(Lxmf_Message& message);
void encode_fields(Msgpack_Writer& writer, const Message_Fields& fields);
std::vector<uint8_t> pack_payload_core(const Lxmf_Message& message, bool include_stamp);
std::vector<uint8_t> payload_without_stamp(std::string_view title, std::string_view content,
                                           const Message_Fields& fields, double timestamp);
// Sets the time (when 0), the source and the id. False, with nothing changed, without a sender.
bool message_assign_id(Lxmf_Message& message, const Lxmf_Identity* sender);
// Assigns the id, stamps when asked (cost above 0 with no stamp present: a 16-byte ticket
// gives a ticket stamp, otherwise a proof of work, which only costs 1 to 256 allow),
// signs and builds `packed`.
bool message_pack(Lxmf_Message& message, const Lxmf_Identity* sender, int64_t stamp_cost,
                  std::span<const uint8_t> ticket);
// The id covers the payload as received, so a peer's own encoding (key order, str
// texts, an integer time) keeps the id it signed.
bool message_unpack(std::span<const uint8_t> bytes, Delivery_Method method, Lxmf_Message& out);
bool message_verify(Lxmf_Message& message, std::span<const uint8_t> public_key);
// With an empty key: true, and the message stays unvalidated.
bool message_verify_if_key(Lxmf_Message& message, std::span<const uint8_t> public_key);
// Whole seconds of a timestamp; false when it is not finite or outside the signed 64-bit range.
bool message_time_seconds(double timestamp, int64_t& out);
