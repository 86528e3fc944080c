/*
 * Tests the LXMF message codec: building the msgpack payload, packing with header and signature,
 * unpacking, verifying, stamps and tickets, and timestamp conversion. The MessageTest fixture
 * gives each test a freshly generated sender and a message with a fixed destination hash, title
 * and content. A packed message is a header followed by the payload array; foreign_message lays
 * the header out as destination hash, source hash and signature. Unpacking never validates the
 * signature. message_verify must be called with the sender's key to set signature_validated.
 * foreign_message builds bytes by hand to show that ids and signatures follow the bytes a peer
 * actually wrote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bytes_util.h"
#include "lxmf/destination.h"
#include "lxmf/message.h"
#include "lxmf/stamp.h"

namespace {

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(identity_generate(sender));
        message_init(message);
        message.destination_hash = short_hash(bytes_of("recipient"));
        message.title = "hi";
        message.content = "hello";
    }

    // Skips the first 32 bytes of the 64-byte public key. The remainder is the key that
    // message_verify and message_verify_if_key check signatures against.
    std::span<const uint8_t> sender_key() const { return std::span(sender.public_key).subspan(32); }

    // A packed message with the given payload bytes after a zero header.
    static std::vector<uint8_t> with_payload(std::string_view payload_hex) {
        // An all-zero header gives zero hashes and a zero signature, so these inputs serve only
        // parsing and id checks.
        std::vector<uint8_t> bytes(MESSAGE_HEADER_LENGTH, 0);
        for (uint8_t b : from_hex(payload_hex)) bytes.push_back(b);
        return bytes;
    }

    Lxmf_Identity sender;
    Lxmf_Message message;
};

} // namespace

// With false, no stamp element is written. The result is a four-element array (0x94) of a float64
// time, title and content as bin, and an empty map of fields.
TEST_F(MessageTest, PayloadBytes) {
    message.timestamp = 1.5;
    EXPECT_EQ(to_hex(pack_payload_core(message, false)),
              "94cb3ff8000000000000c4026869c40568656c6c6f80");

    std::vector<uint8_t> reply(32, 0xab);
    // Fields are written sorted by key, whatever the insertion order: -3 first, then 2, then
    // REPLY_TO_FIELD. A zero timestamp is still written as a float64.
    message.fields[REPLY_TO_FIELD] = value_of_bin(reply);
    message.fields[2] = value_of_uint(1);
    message.fields[-3] = value_of_str("n");
    EXPECT_EQ(to_hex(payload_without_stamp("", "", message.fields, 0)),
              "94cb0000000000000000c400c40083fda16e020108c420" + to_hex(reply));
}

TEST_F(MessageTest, PackUnpackVerifyRoundTrip) {
    message.fields[REPLY_TO_FIELD] = value_of_bin(std::vector<uint8_t>(32, 7));
    // Packing with cost 0 and no ticket sets a nonzero timestamp, signs, and fills in the message
    // id and a source hash. That source hash is the delivery destination of the sender's identity.
    ASSERT_TRUE(message_pack(message, &sender, 0, {}));
    EXPECT_NE(message.timestamp, 0);
    EXPECT_TRUE(message.signature_validated);
    EXPECT_EQ(message.source_hash, delivery_destination_hash(sender.hash));
    // The 0x94 header right after the fixed-length header shows that no stamp element was
    // appended.
    EXPECT_EQ(message.packed[MESSAGE_HEADER_LENGTH], 0x94);

    Lxmf_Message got;
    // Unpack records the method it is given and leaves signature_validated false until
    // message_verify succeeds.
    ASSERT_TRUE(message_unpack(message.packed, Opportunistic, got));
    EXPECT_EQ(got.method, Opportunistic);
    EXPECT_EQ(got.message_id, message.message_id);
    EXPECT_EQ(got.title, "hi");
    EXPECT_EQ(got.content, "hello");
    EXPECT_EQ(got.timestamp, message.timestamp);
    EXPECT_EQ(got.fields.at(REPLY_TO_FIELD).bin_value, std::vector<uint8_t>(32, 7));
    EXPECT_EQ(got.packed, message.packed);
    EXPECT_FALSE(got.signature_validated);
    EXPECT_TRUE(message_verify(got, sender_key()));
    EXPECT_TRUE(got.signature_validated);

    // Packing again keeps the time and so the id.
    Digest id = message.message_id;
    // The timestamp set by the first pack is kept. The id hashes the payload including that time,
    // so it stays the same.
    ASSERT_TRUE(message_pack(message, &sender, 0, {}));
    EXPECT_EQ(message.message_id, id);
}

TEST_F(MessageTest, TamperingFailsTheCheck) {
    ASSERT_TRUE(message_pack(message, &sender, 0, {}));
    Lxmf_Identity other;
    ASSERT_TRUE(identity_generate(other));
    Lxmf_Message got;
    ASSERT_TRUE(message_unpack(message.packed, Direct, got));
    EXPECT_FALSE(message_verify(got, std::span(other.public_key).subspan(32)));

    // Any changed byte of header or payload changes the id or breaks the signature.
    for (std::size_t at : {0ul, 20ul, 40ul, message.packed.size() - 1}) {
        // Following foreign_message's layout, offset 0 falls in the destination hash, 20 in the
        // source hash, 40 in the signature and the last byte in the payload.
        std::vector<uint8_t> bytes = message.packed;
        bytes[at] ^= 0x01;
        Lxmf_Message changed;
        // A flip may make the payload unparseable, so unpack fails and nothing is left to verify.
        // Otherwise, verifying must fail.
        if (message_unpack(bytes, Direct, changed)) {
            EXPECT_FALSE(message_verify(changed, sender_key())) << at;
        }
    }

    // An empty key means no key is known: the call succeeds but validates nothing.
    EXPECT_TRUE(message_verify_if_key(got, {}));
    EXPECT_FALSE(got.signature_validated);
    // Starting at offset 33 gives a 31-byte key. That wrong length fails and leaves
    // signature_validated false.
    EXPECT_FALSE(message_verify_if_key(got, std::span(sender.public_key).subspan(33)));
    EXPECT_FALSE(got.signature_validated);
}

TEST_F(MessageTest, StampsTravelOutsideTheSignedPayload) {
    // A caller-set stamp is kept as it is even at cost 8. It is appended as a fifth element
    // (0x95), the id does not change, and verify still passes.
    message.stamp = std::vector<uint8_t>(32, 0x5a);
    ASSERT_TRUE(message_pack(message, &sender, 8, {}));
    EXPECT_EQ(message.stamp, std::vector<uint8_t>(32, 0x5a));
    EXPECT_EQ(message.packed[MESSAGE_HEADER_LENGTH], 0x95);
    Lxmf_Message got;
    ASSERT_TRUE(message_unpack(message.packed, Direct, got));
    EXPECT_EQ(got.stamp, message.stamp);
    EXPECT_EQ(got.message_id, message.message_id);
    EXPECT_TRUE(message_verify(got, sender_key()));

    Ticket ticket;
    ticket.fill(0x11);
    Lxmf_Message ticketed;
    message_init(ticketed);
    // With a ticket and no stamp, the stamp is derived from the ticket and the message id, so it
    // can only be made once the id is known.
    ASSERT_TRUE(message_pack(ticketed, &sender, 8, ticket));
    EXPECT_EQ(ticketed.stamp, ticket_stamp(ticket, ticketed.message_id));
    EXPECT_EQ(ticketed.packed[MESSAGE_HEADER_LENGTH], 0x95);

    // A stamp already present wins over the ticket.
    Lxmf_Message stamped;
    message_init(stamped);
    stamped.stamp = std::vector<uint8_t>(32, 0x33);
    ASSERT_TRUE(message_pack(stamped, &sender, 8, ticket));
    EXPECT_EQ(stamped.stamp, std::vector<uint8_t>(32, 0x33));

    // With cost 8 and neither stamp nor ticket, pack must produce a proof-of-work stamp that
    // stamp_validate accepts at that cost.
    Lxmf_Message worked;
    message_init(worked);
    ASSERT_TRUE(message_pack(worked, &sender, 8, {}));
    int value = 0;
    EXPECT_TRUE(stamp_validate(worked.stamp, worked.message_id, 8, {}, value));
}

TEST_F(MessageTest, PackRefusals) {
    // Assigning an id needs an identity, and the failure must not set the timestamp.
    EXPECT_FALSE(message_assign_id(message, nullptr));
    EXPECT_EQ(message.timestamp, 0);
    EXPECT_FALSE(message_pack(message, nullptr, 0, {}));

    // A cost no proof of work can meet fails instead of searching for ever.
    EXPECT_FALSE(message_pack(message, &sender, 257, {}));
    // A failed pack leaves packed and stamp empty rather than half-built.
    EXPECT_TRUE(message.packed.empty());
    EXPECT_TRUE(message.stamp.empty());

    Lxmf_Identity invalid;
    // An identity that was never generated fails at signing and leaves the signature zeroed.
    EXPECT_FALSE(message_pack(message, &invalid, 0, {}));
    EXPECT_TRUE(message.packed.empty());
    EXPECT_EQ(message.signature, Signature{});
}

TEST_F(MessageTest, UnpackRefusals) {
    Lxmf_Message got;
    // The inputs cover a header with no payload, a payload that is not an array, too few elements,
    // a non-numeric time, elements of the wrong types, a truncated array, and a byte after the
    // array.
    for (const std::vector<uint8_t>& bytes : {
             std::vector<uint8_t>(96, 0),
             with_payload("c0"),
             with_payload("93cb0000000000000000c400c400"),
             with_payload("94a130c400c40080"),
             with_payload("94cb0000000000000000c301c40080"),
             with_payload("94cb0000000000000000c400c400"),
             with_payload("94cb0000000000000000c400c40080c0"),
         }) {
        // Pre-setting title checks that a failed unpack resets the output, clearing the earlier
        // title, packed bytes and method.
        got.title = "left over";
        EXPECT_FALSE(message_unpack(bytes, Direct, got)) << to_hex(bytes);
        EXPECT_TRUE(got.title.empty() && got.packed.empty());
        EXPECT_EQ(got.method, 0);
    }
}

// Str may stand in for bin, and nil may stand for empty content and fields. A sixth element and an
// integer time are also accepted.
TEST_F(MessageTest, UnpackIsLenientWhereItMayBe) {
    Lxmf_Message got;
    // A str title reads as its bytes; the id covers the payload as it came.
    const std::string payload = "94cb3ff8000000000000a26869c0c0";
    ASSERT_TRUE(message_unpack(with_payload(payload), Direct, got));
    EXPECT_EQ(got.title, "hi");
    EXPECT_TRUE(got.content.empty());
    EXPECT_TRUE(got.fields.empty());
    Digest expected;
    // The id is SHA-256 over the destination and source hashes, here 32 zero bytes, followed by
    // the payload bytes as received, not as re-encoded.
    std::vector<uint8_t> hashed(32, 0);
    for (uint8_t b : from_hex(payload)) hashed.push_back(b);
    sha256_digest(hashed, expected);
    EXPECT_EQ(got.message_id, expected);

    // Six elements, a str key dropped, a repeated key keeps its last value, empty stamp.
    ASSERT_TRUE(message_unpack(with_payload("9605c400c40083a16101010a010bc400c0"), Direct, got));
    EXPECT_EQ(got.timestamp, 5.0);
    ASSERT_EQ(got.fields.size(), 1u);
    EXPECT_EQ(got.fields.at(1).uint_value, 11u);
    EXPECT_TRUE(got.stamp.empty());

    // Negative keys read back and sort first when written again.
    ASSERT_TRUE(message_unpack(with_payload("94d0fbc400c4008201c0f0c0"), Direct, got));
    // An int8 time of -5 converts to the double -5.0.
    EXPECT_EQ(got.timestamp, -5.0);
    Msgpack_Writer w;
    writer_init(w);
    encode_fields(w, got.fields);
    // The field keys -16 and 1 are written with -16 first, each followed by nil.
    EXPECT_EQ(to_hex(writer_bytes(w)), "82f0c001c0");
}

// message_time_seconds converts only finite times that fit in int64 and zeroes its output
// otherwise. For example, 1700000000.75 truncates to 1700000000, and 2^63 fails while -2^63 is
// exactly INT64_MIN and fits.
TEST_F(MessageTest, PeerTimestampsAreKeptButConvertedOnlyWhenTheyFit) {
    // A NaN time with a payload bit pattern survives into the id computation.
    std::string nan_hex = "cb7ff8000000000001";
    Lxmf_Message got;
    ASSERT_TRUE(message_unpack(with_payload("94" + nan_hex + "c400c40080"), Direct, got));
    EXPECT_TRUE(std::isnan(got.timestamp));
    // The float64 is written bit for bit, so the NaN's payload bits come back unchanged and an id
    // rebuilt from the fields matches.
    EXPECT_EQ(to_hex(payload_without_stamp("", "", {}, got.timestamp)),
              "94" + nan_hex + "c400c40080");

    int64_t seconds = 7;
    EXPECT_FALSE(message_time_seconds(got.timestamp, seconds));
    EXPECT_EQ(seconds, 0);
    for (double bad :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e19,
          -1e19, 9223372036854775808.0})
        EXPECT_FALSE(message_time_seconds(bad, seconds)) << bad;
    EXPECT_TRUE(message_time_seconds(1700000000.75, seconds));
    EXPECT_EQ(seconds, 1700000000);
    EXPECT_TRUE(message_time_seconds(-9223372036854775808.0, seconds));
    EXPECT_EQ(seconds, INT64_MIN);
}

namespace {

// A message as another encoder writes it: the sender signs the payload bytes it wrote
// (the first four elements under 0x94 when a stamp follows), not this codec's encoding.
struct Foreign_Message {
    std::vector<uint8_t> packed;
    Digest id{};
};

// Builds packed bytes the way another encoder might. The id is the SHA-256 of destination, source,
// a fixed 0x94 header and the elements. The signature covers those hashed bytes followed by the
// id. The output is destination, source, signature, an array header of 0x90 plus count, the
// elements, then any stamp element.
Foreign_Message foreign_message(const Lxmf_Identity& sender, const Hash& destination,
                                std::span<const uint8_t> elements, std::size_t count,
                                std::span<const uint8_t> stamp_element) {
    const Hash source = delivery_destination_hash(sender.hash);
    std::vector<uint8_t> hashed(destination.begin(), destination.end());
    hashed.insert(hashed.end(), source.begin(), source.end());
    hashed.push_back(0x94);
    hashed.insert(hashed.end(), elements.begin(), elements.end());
    Foreign_Message out;
    sha256_digest(hashed, out.id);
    std::vector<uint8_t> signed_part = hashed;
    signed_part.insert(signed_part.end(), out.id.begin(), out.id.end());
    Signature signature;
    EXPECT_TRUE(identity_sign(sender, signed_part, signature));

    out.packed.assign(destination.begin(), destination.end());
    out.packed.insert(out.packed.end(), source.begin(), source.end());
    out.packed.insert(out.packed.end(), signature.begin(), signature.end());
    // With a count of 5 the written header is 0x95, while the id and signature were made over
    // 0x94.
    out.packed.push_back(static_cast<uint8_t>(0x90 + count));
    out.packed.insert(out.packed.end(), elements.begin(), elements.end());
    out.packed.insert(out.packed.end(), stamp_element.begin(), stamp_element.end());
    return out;
}

} // namespace

TEST_F(MessageTest, ForeignEncodingsKeepTheSendersIdAndVerify) {
    const std::string reply = std::string(64, 'a');
    // Elements 0 to 3 of each payload.
    struct Case {
        const char* name;
        std::string elements;
    };
    // Each case encodes the same time, title and content in a way this codec would not write, as
    // the case names describe.
    const Case cases[] = {
        {"fields in descending key order",
         "cb41d954fc40000000 c4026869 c40568656c6c6f 82 08c420" + reply + " 0201"},
        {"str title and content", "cb41d954fc40000000 a26869 a568656c6c6f 80"},
        {"integer time", "ce6553f100 c4026869 c40568656c6c6f 80"},
        {"all three", "ce6553f100 a26869 a568656c6c6f 82 08c420" + reply + " 0201"},
    };
    const Ticket ticket = [] {
        Ticket t;
        t.fill(0x42);
        return t;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> elements = from_hex(c.elements);
        for (bool stamped : {false, true}) {
            // The ticket stamp is bound to the id, which the sender knows only after
            // hashing the elements, so the stamp element is added afterwards.
            Foreign_Message m =
                foreign_message(sender, message.destination_hash, elements, stamped ? 5 : 4, {});
            // After signing, the header is patched to 0x95 and the stamp appended as a bin8
            // element: 0xc4, the length, then the bytes.
            if (stamped) {
                std::vector<uint8_t> stamp = ticket_stamp(ticket, m.id);
                m.packed[MESSAGE_HEADER_LENGTH] = 0x95;
                m.packed.push_back(0xc4);
                m.packed.push_back(static_cast<uint8_t>(stamp.size()));
                m.packed.insert(m.packed.end(), stamp.begin(), stamp.end());
            }
            Lxmf_Message got;
            ASSERT_TRUE(message_unpack(m.packed, Direct, got)) << stamped;
            // The id must match the sender's hash of its own bytes, not a re-encoding that would
            // sort the fields or turn str into bin.
            EXPECT_EQ(to_hex(got.message_id), to_hex(m.id)) << stamped;
            EXPECT_TRUE(message_verify(got, sender_key())) << stamped;
            EXPECT_EQ(got.title, "hi");
            EXPECT_EQ(got.content, "hello");
            EXPECT_EQ(got.timestamp, 1700000000.0);
            if (stamped) {
                int value = 0;
                // The ticket stamp validates when that ticket is passed among the known tickets.
                EXPECT_TRUE(
                    stamp_validate(got.stamp, got.message_id, 8, std::span(&ticket, 1), value));
            }
            // A changed byte in the signed elements breaks the signature.
            std::vector<uint8_t> changed = m.packed;
            // Offset 3 past the header lies inside the time value, so the bytes still parse, but
            // the signature no longer matches.
            changed[MESSAGE_HEADER_LENGTH + 3] ^= 0x01;
            Lxmf_Message bad;
            ASSERT_TRUE(message_unpack(changed, Direct, bad));
            EXPECT_FALSE(message_verify(bad, sender_key())) << stamped;
        }
    }
}

// dc0004 is an array16 header counting 4, a longer form than the 0x94 this codec writes.
TEST_F(MessageTest, AWideArrayHeaderIsHashedAsItCame) {
    // Four elements under an array16 header: the id covers those bytes as they are.
    const std::string payload = "dc0004 cb3ff8000000000000 c4026869 c400 80";
    Lxmf_Message got;
    ASSERT_TRUE(message_unpack(with_payload(payload), Direct, got));
    std::vector<uint8_t> hashed(32, 0);
    for (uint8_t b : from_hex(payload)) hashed.push_back(b);
    Digest expected;
    sha256_digest(hashed, expected);
    EXPECT_EQ(got.message_id, expected);

    // An own message packed from what was read is hashed as this codec writes it.
    Lxmf_Message own = got;
    // Packing rewrites the payload in this codec's form, so the id changes from the received one.
    // Unpacking that output still reproduces the new id and verifies.
    ASSERT_TRUE(message_pack(own, &sender, 0, {}));
    EXPECT_EQ(own.packed[MESSAGE_HEADER_LENGTH], 0x94);
    EXPECT_NE(own.message_id, got.message_id);
    Lxmf_Message back;
    ASSERT_TRUE(message_unpack(own.packed, Direct, back));
    EXPECT_EQ(back.message_id, own.message_id);
    EXPECT_TRUE(message_verify(back, sender_key()));
}
