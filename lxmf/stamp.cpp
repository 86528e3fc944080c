/*
 * Builds the workblock a stamp is judged against, and judges stamps. The workblock is a run of
 * STAMP_ROUND_LENGTH-byte rounds, each an HKDF-SHA256 of the material salted by a digest that
 * differs per round. A proof-of-work stamp's digest is SHA-256 of the workblock then the stamp,
 * and it meets a cost when it is at most stamp_cost_target(cost). Ticket stamps are instead a
 * short hash of ticket and message id, compared byte for byte. stamp_validate chooses between the
 * two paths by the stamp's length.
 */
#include "lxmf/stamp.h"

#include <algorithm>

#include "lxmf/crypto.h"
#include "lxmf/msgpack.h"

void stamp_workblock_round(std::span<const uint8_t> material, int64_t n, std::span<uint8_t> out) {
    Msgpack_Writer writer;
    writer_init(writer);
    // The round number is MessagePack-encoded, 0 to 127 as one byte and 200 as 0xcc 0xc8, so each
    // round gets its own salt.
    write_int(writer, n);
    Digest salt;
    sha256_digest_parts({material, writer_bytes(writer)}, salt);
    writer_destroy(writer);
    hkdf_sha256(material, salt, {}, out);
}

std::vector<uint8_t> stamp_workblock(std::span<const uint8_t> material, int64_t rounds) {
    // Zero or negative rounds give an empty workblock.
    std::size_t count = rounds > 0 ? static_cast<std::size_t>(rounds) : 0;
    // Filled round by round rather than zeroed first.
    std::vector<uint8_t> workblock;
    // With the default 3000 rounds this reserves 3000 × 256 = 768000 bytes.
    workblock.reserve(count * STAMP_ROUND_LENGTH);
    std::array<uint8_t, STAMP_ROUND_LENGTH> round;
    for (std::size_t n = 0; n < count; n++) {
        stamp_workblock_round(material, static_cast<int64_t>(n), round);
        workblock.insert(workblock.end(), round.begin(), round.end());
    }
    return workblock;
}

namespace {

Digest workblock_digest(std::span<const uint8_t> workblock, std::span<const uint8_t> stamp) {
    Digest digest;
    sha256_digest_parts({workblock, stamp}, digest);
    return digest;
}

bool digest_meets_cost(const Digest& digest, int64_t cost) {
    return bytes_less_or_equal(digest, stamp_cost_target(cost));
}

} // namespace

Digest stamp_cost_target(int64_t cost) {
    Digest target{};
    // Worked: cost 1 sets byte 0 to 0x80 (2^255), cost 9 sets byte 1 to 0x80 (2^247), and cost 256
    // sets byte 31 to 0x01. Callers keep cost within 1 to 256; stamp_valid, stamp_validate and
    // stamp_search_make check it before this runs.
    target[static_cast<std::size_t>((cost - 1) / 8)] =
        static_cast<uint8_t>(0x80 >> ((cost - 1) % 8));
    return target;
}

int stamp_value(std::span<const uint8_t> workblock, std::span<const uint8_t> stamp) {
    return leading_zero_bits(workblock_digest(workblock, stamp));
}

int leading_zero_bits(std::span<const uint8_t> bytes) {
    int bits = 0;
    for (uint8_t b : bytes) {
        if (b == 0) {
            bits += 8;
            continue;
        }
        // Counting stops at the first non-zero byte, so {0x00, 0x1f} gives 8 + 3 = 11, and an
        // all-zero input gives 8 per byte.
        for (uint8_t mask = 0x80; (b & mask) == 0; mask >>= 1) bits++;
        break;
    }
    return bits;
}

bool stamp_valid(std::span<const uint8_t> stamp, int64_t cost, std::span<const uint8_t> workblock) {
    // Length and cost are checked before the target is built from the cost.
    if (stamp.size() != STAMP_LENGTH || cost <= 0 || cost > STAMP_MAX_COST) return false;
    return digest_meets_cost(workblock_digest(workblock, stamp), cost);
}

bool bytes_less_or_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i];
    // When one span is a prefix of the other, a counts as less or equal only if it is no longer
    // than b.
    return b.size() >= a.size();
}

std::vector<uint8_t> ticket_stamp(std::span<const uint8_t> ticket,
                                  std::span<const uint8_t> message_id) {
    std::vector<uint8_t> joined(ticket.begin(), ticket.end());
    joined.insert(joined.end(), message_id.begin(), message_id.end());
    Hash h = short_hash(joined);
    return {h.begin(), h.end()};
}

bool ticket_stamp_matches(std::span<const uint8_t> stamp, std::span<const uint8_t> ticket,
                          std::span<const uint8_t> message_id) {
    // Both stamp and ticket must be exactly TICKET_LENGTH bytes, or nothing matches.
    if (stamp.size() != TICKET_LENGTH || ticket.size() != TICKET_LENGTH) return false;
    std::vector<uint8_t> expected = ticket_stamp(ticket, message_id);
    return std::equal(stamp.begin(), stamp.end(), expected.begin(), expected.end());
}

bool stamp_validate(std::span<const uint8_t> stamp, std::span<const uint8_t> message_id,
                    int64_t cost, std::span<const Ticket> tickets, int& value) {
    value = 0;
    if (cost <= 0) return true;
    // A stamp of ticket length is judged only as a ticket; if no ticket matches it fails without
    // any proof-of-work check.
    if (stamp.size() == TICKET_LENGTH) {
        for (const Ticket& ticket : tickets) {
            if (ticket_stamp_matches(stamp, ticket, message_id)) {
                // 256 is as high as a digest's leading zero count can reach, so a ticket stamp
                // ranks with the best proof of work.
                value = 256;
                return true;
            }
        }
        return false;
    }
    if (stamp.size() != STAMP_LENGTH) return false;
    // No proof of work meets a higher cost; skip building the workblock for nothing.
    if (cost > STAMP_MAX_COST) return false;
    // One digest judges the stamp and gives its value.
    const Digest digest =
        workblock_digest(stamp_workblock(message_id, STAMP_WORKBLOCK_ROUNDS), stamp);
    if (!digest_meets_cost(digest, cost)) return false;
    // The value is the leading zero bits of the same digest that just met the cost.
    value = leading_zero_bits(digest);
    return true;
}
