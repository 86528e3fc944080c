/*
 * Tests proof-of-work stamps. A workblock is built from key material in rounds of 256 bytes, and a
 * stamp is valid when the SHA-256 of the workblock followed by the stamp has at least cost leading
 * zero bits. A ticket stamp can stand in for that work. The fast search must give the same digest
 * as the plain definition, and Stamp_Generator spreads workblock building and searching over ticks
 * within a time budget, then holds a found stamp until it is cancelled.
 */
#include <gtest/gtest.h>

#include "bytes_util.h"
#include "lxmf/crypto.h"
#include "lxmf/stamp.h"
#include "lxmf/stamp_search.h"

namespace {

// Each call draws fresh random bytes, so no two tests share material; a failed draw fails the test
// but still returns the digest.
Digest random_material() {
    Digest d;
    EXPECT_TRUE(random_bytes(d));
    return d;
}

// Reference digest that the fast paths are compared against: SHA-256 over the workblock with the
// stamp appended, built by copying both into one buffer.
Digest plain_digest(std::span<const uint8_t> workblock, std::span<const uint8_t> stamp) {
    std::vector<uint8_t> joined(workblock.begin(), workblock.end());
    joined.insert(joined.end(), stamp.begin(), stamp.end());
    Digest d;
    sha256_digest(joined, d);
    return d;
}

} // namespace

// Round n is 256 bytes of HKDF-SHA256 output keyed by the material. Its salt is the SHA-256 of the
// material followed by n in its shortest encoding: 127 is the single byte 7f, 128 needs a prefix
// (cc80), and 2999 (0x0bb7) needs two bytes after its prefix.
TEST(Stamp, WorkblockRoundsSaltWithTheSmallestEncodedNumber) {
    Digest material = random_material();
    struct Case {
        int64_t n;
        const char* encoded;
    };
    // 130 rounds give 130 × 256 = 33280 bytes, and round n sits at offset 256 × n.
    std::vector<uint8_t> workblock = stamp_workblock(material, 130);
    ASSERT_EQ(workblock.size(), 130u * 256);
    for (const Case& c : {Case{0, "00"}, Case{127, "7f"}, Case{128, "cc80"}, Case{129, "cc81"},
                          Case{2999, "cd0bb7"}}) {
        std::vector<uint8_t> salted(material.begin(), material.end());
        for (uint8_t b : from_hex(c.encoded)) salted.push_back(b);
        Digest salt;
        sha256_digest(salted, salt);
        std::vector<uint8_t> expected(256);
        ASSERT_TRUE(hkdf_sha256(material, salt, {}, expected));
        std::vector<uint8_t> round(256);
        stamp_workblock_round(material, c.n, round);
        EXPECT_EQ(to_hex(round), to_hex(expected)) << c.n;
        // Rounds 130 and 2999 lie past the built workblock, so for them only stamp_workblock_round
        // is checked.
        if (c.n < 130) {
            EXPECT_EQ(to_hex(std::span(workblock).subspan(256 * c.n, 256)), to_hex(expected));
        }
    }
}

TEST(Stamp, WorkblockKeepsItsKnownBytes) {
    // Made by the earlier build on libcrypto's HKDF; a workblock must never change, or
    // stamps made by one build fail in another.
    Digest material;
    for (std::size_t i = 0; i < material.size(); i++) material[i] = static_cast<uint8_t>(i);
    // 768000 bytes means STAMP_WORKBLOCK_ROUNDS is 768000 / 256 = 3000. Known bytes are checked at
    // both ends and through a digest of the whole block.
    std::vector<uint8_t> workblock = stamp_workblock(material, STAMP_WORKBLOCK_ROUNDS);
    ASSERT_EQ(workblock.size(), 768000u);
    EXPECT_EQ(to_hex(std::span(workblock).first(32)),
              "c025bbe68a4017092b9878de5c0819fafc668096b2208a3f1caa61563d5d7bd4");
    EXPECT_EQ(to_hex(std::span(workblock).last(32)),
              "cce213957f14dda1368789c926ea9b36fbefd09821a83277aee72424a9d424b5");
    Digest digest;
    sha256_digest(workblock, digest);
    EXPECT_EQ(to_hex(digest), "72bb933a8e51a6b01069d59927c412d706913d2c89fa36fd24d1e1b2d03d6031");
}

TEST(Stamp, LeadingZeroBitsAndComparison) {
    // Counting starts at the top bit of the first byte: 00 1f gives 8 + 3 = 11, 00 01 gives 8 + 7
    // = 15, and 32 zero bytes give 256.
    EXPECT_EQ(leading_zero_bits(from_hex("001f")), 11);
    EXPECT_EQ(leading_zero_bits(from_hex("80")), 0);
    EXPECT_EQ(leading_zero_bits(std::vector<uint8_t>(32, 0)), 256);
    EXPECT_EQ(leading_zero_bits(from_hex("0001")), 15);

    // Bytes are compared in order and a shorter prefix counts as smaller, so 01 ≤ 0100 but not the
    // reverse; two empty inputs are equal.
    EXPECT_TRUE(bytes_less_or_equal(from_hex("0102"), from_hex("0102")));
    EXPECT_TRUE(bytes_less_or_equal(from_hex("0101"), from_hex("0102")));
    EXPECT_FALSE(bytes_less_or_equal(from_hex("0103"), from_hex("0102")));
    EXPECT_TRUE(bytes_less_or_equal(from_hex("01"), from_hex("0100")));
    EXPECT_FALSE(bytes_less_or_equal(from_hex("0100"), from_hex("01")));
    EXPECT_TRUE(bytes_less_or_equal({}, {}));
}

// The one set bit of 2^(256 - cost), at each end of a byte.
TEST(Stamp, CostTargetAtTheByteEdges) {
    // Cost c sets mask 0x80 >> ((c − 1) % 8) in byte (c − 1) / 8. For example, cost 9 gives byte 1
    // with 0x80, and cost 256 gives byte 31 with 0x01.
    struct Case {
        int64_t cost;
        std::size_t byte;
        uint8_t bit;
    };
    for (const Case& c :
         {Case{1, 0, 0x80}, Case{8, 0, 0x01}, Case{9, 1, 0x80}, Case{256, 31, 0x01}}) {
        Digest expected{};
        expected[c.byte] = c.bit;
        EXPECT_EQ(to_hex(stamp_cost_target(c.cost)), to_hex(expected)) << c.cost;
    }
}

TEST(Stamp, ValidityFollowsTheCost) {
    // Two rounds keep the workblock at 512 bytes, so 200 random stamps can be checked cheaply
    // against the reference digest.
    std::vector<uint8_t> workblock = stamp_workblock(random_material(), 2);
    std::array<uint8_t, 32> stamp{};
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(random_bytes(stamp));
        Digest d = plain_digest(workblock, stamp);
        EXPECT_EQ(stamp_valid(stamp, 1, workblock), (d[0] & 0x80) == 0);
        EXPECT_EQ(stamp_valid(stamp, 4, workblock), leading_zero_bits(d) >= 4);
        // Cost 256 needs an all-zero digest, which none of the random stamps here gives.
        EXPECT_FALSE(stamp_valid(stamp, 256, workblock));
        // stamp_value reports the leading zero bits the digest actually has, whatever the cost.
        EXPECT_EQ(stamp_value(workblock, stamp), leading_zero_bits(d));
    }
    // Costs outside 1 to 256 are never valid, and a stamp must be exactly 32 bytes long.
    for (int64_t cost : {0, -1, 257, 1000}) EXPECT_FALSE(stamp_valid(stamp, cost, workblock));
    EXPECT_FALSE(stamp_valid(std::vector<uint8_t>(31), 1, workblock));
    EXPECT_FALSE(stamp_valid(std::vector<uint8_t>(33), 1, workblock));
}

TEST(Stamp, FastDigestEqualsThePlainDefinition) {
    // At 3000 rounds only 50 samples are taken, because each reference digest hashes a 768000-byte
    // buffer.
    for (int64_t rounds : {1, 7, 3000}) {
        std::vector<uint8_t> workblock = stamp_workblock(random_material(), rounds);
        Stamp_Search_Ptr search = stamp_search_make(workblock, 8);
        ASSERT_TRUE(search);
        std::array<uint8_t, 32> candidate{};
        for (int i = 0; i < (rounds == 3000 ? 50 : 500); i++) {
            ASSERT_TRUE(random_bytes(candidate));
            Digest fast;
            stamp_search_digest(*search, candidate, fast);
            ASSERT_EQ(to_hex(fast), to_hex(plain_digest(workblock, candidate)));
        }
    }
    // stamp_search_make refuses costs of 0 and 257 by returning an empty pointer.
    EXPECT_FALSE(stamp_search_make(std::vector<uint8_t>(256), 0));
    EXPECT_FALSE(stamp_search_make(std::vector<uint8_t>(256), 257));
}

// stamp_search_run works in slices of 1000 attempts and returns false until it finds a stamp.
// attempts carries over between calls, and a failed flag ends the loop through the assertion.
TEST(Stamp, FastSearchFindsStampsThePlainCheckAccepts) {
    std::vector<uint8_t> workblock = stamp_workblock(random_material(), 4);
    Stamp_Search_Ptr search = stamp_search_make(workblock, 8);
    ASSERT_TRUE(search);
    for (int i = 0; i < 40; i++) {
        std::array<uint8_t, 32> stamp;
        int64_t attempts = 0;
        bool failed = false;
        while (!stamp_search_run(*search, 1000, attempts, stamp, failed)) ASSERT_FALSE(failed);
        EXPECT_TRUE(stamp_valid(stamp, 8, workblock));
        EXPECT_GE(stamp_value(workblock, stamp), 8);
    }
}

// At cost 8 over the full workblock, generate_stamp returns a 32-byte stamp and the value it
// reached, which is at least the cost.
TEST(Stamp, GenerateAndValidate) {
    Digest id = random_material();
    std::vector<uint8_t> stamp;
    int value = -1;
    ASSERT_TRUE(generate_stamp(id, 8, STAMP_WORKBLOCK_ROUNDS, stamp, value));
    ASSERT_EQ(stamp.size(), 32u);
    EXPECT_GE(value, 8);

    int judged = -1;
    // Working from the id alone, stamp_validate reports the same value that generate_stamp did.
    EXPECT_TRUE(stamp_validate(stamp, id, 8, {}, judged));
    EXPECT_EQ(judged, value);
    // 2^-56 of chance to meet the higher cost by luck.
    EXPECT_FALSE(stamp_validate(stamp, id, 64, {}, judged));
    // When a stamp fails, the reported value is reset to 0.
    EXPECT_EQ(judged, 0);
    EXPECT_FALSE(stamp_validate(stamp, id, 300, {}, judged));
    // Bound to the message id.
    EXPECT_FALSE(stamp_validate(stamp, random_material(), 64, {}, judged));

    // Invalid costs fail before any work is done, leaving the stamp empty and the value 0; an id
    // shorter than 32 bytes is refused as well.
    for (int64_t cost : {0, -3, 257, 100000}) {
        EXPECT_FALSE(generate_stamp(id, cost, 1, stamp, value)) << cost;
        EXPECT_TRUE(stamp.empty());
        EXPECT_EQ(value, 0);
    }
    EXPECT_FALSE(generate_stamp(std::span(id).first(31), 1, 1, stamp, value));
}

// A ticket stamp is the short hash of the ticket followed by the message id. It matches only that
// exact ticket; a 15-byte prefix of the ticket does not match.
TEST(Stamp, TicketsAndTheInboundJudgement) {
    Digest id = random_material();
    Ticket first{}, second{};
    first.fill(1);
    second.fill(2);
    std::vector<uint8_t> joined(second.begin(), second.end());
    joined.insert(joined.end(), id.begin(), id.end());
    Hash expected = short_hash(joined);
    std::vector<uint8_t> stamp = ticket_stamp(second, id);
    EXPECT_EQ(to_hex(stamp), hash_hex(expected));
    EXPECT_TRUE(ticket_stamp_matches(stamp, second, id));
    EXPECT_FALSE(ticket_stamp_matches(stamp, first, id));
    EXPECT_FALSE(ticket_stamp_matches(stamp, std::span(second).first(15), id));

    int value = -1;
    const Ticket both[] = {first, second};
    // A stamp equal to the ticket stamp of any listed ticket passes with value 256, which no cost
    // can exceed.
    EXPECT_TRUE(stamp_validate(stamp, id, 8, both, value));
    EXPECT_EQ(value, 256);
    EXPECT_TRUE(stamp_validate(ticket_stamp(first, id), id, 8, both, value));
    // A ticket stamp passes even a cost no proof of work can meet.
    EXPECT_TRUE(stamp_validate(stamp, id, 1000, both, value));
    // Without tickets the same bytes are judged as proof of work and fail at cost 8.
    EXPECT_FALSE(stamp_validate(stamp, id, 8, {}, value));
    EXPECT_EQ(value, 0);

    // A cost of zero or below accepts any stamp, even an empty one, with value 0. With a positive
    // cost, an empty or 20-byte stamp fails even when tickets are listed.
    EXPECT_TRUE(stamp_validate({}, id, 0, {}, value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(stamp_validate(from_hex("01"), id, -5, {}, value));
    EXPECT_FALSE(stamp_validate({}, id, 8, both, value));
    EXPECT_FALSE(stamp_validate(std::vector<uint8_t>(20), id, 8, both, value));
}

// stamp_gen_begin refuses costs outside 1 to 256 and ids shorter than 32 bytes, leaving the
// generator stopped with no workblock; a round count of 0 falls back to STAMP_WORKBLOCK_ROUNDS.
TEST(StampGenerator, BeginRefusesAndDefaults) {
    Stamp_Generator g;
    Digest id = random_material();
    for (int64_t cost : {0, -1, 257}) {
        EXPECT_FALSE(stamp_gen_begin(g, id, cost, 3)) << cost;
        EXPECT_FALSE(g.running);
        EXPECT_TRUE(g.workblock.empty());
    }
    EXPECT_FALSE(stamp_gen_begin(g, std::span(id).first(16), 8, 3));
    ASSERT_TRUE(stamp_gen_begin(g, id, 8, 0));
    EXPECT_EQ(g.rounds, STAMP_WORKBLOCK_ROUNDS);
    EXPECT_EQ(g.workblock.size(), 768000u);
    // A tick returns false for a null generator and for one that was never begun.
    EXPECT_FALSE(stamp_gen_tick(nullptr, 0));
    Stamp_Generator idle;
    EXPECT_FALSE(stamp_gen_tick(&idle, STAMP_TICK_BUDGET_NS));
}

// With a zero budget each tick does one step: one workblock round per tick until all 3 rounds are
// built, then one search attempt per tick.
TEST(StampGenerator, ZeroBudgetDoesOneStepPerTick) {
    Stamp_Generator g;
    Digest id = random_material();
    ASSERT_TRUE(stamp_gen_begin(g, id, 60, 3));
    for (int64_t built = 1; built <= 3; built++) {
        EXPECT_FALSE(stamp_gen_tick(&g, 0));
        EXPECT_EQ(g.rounds_built, built);
        EXPECT_EQ(g.attempts, 0);
    }
    // The workblock built tick by tick equals the one built in a single call.
    EXPECT_EQ(to_hex(g.workblock), to_hex(stamp_workblock(id, 3)));
    for (int64_t tried = 1; tried <= 5; tried++) {
        EXPECT_FALSE(stamp_gen_tick(&g, 0));
        EXPECT_EQ(g.attempts, tried);
    }
    // Beginning again starts over.
    ASSERT_TRUE(stamp_gen_begin(g, id, 60, 3));
    EXPECT_EQ(g.rounds_built, 0);
    EXPECT_EQ(g.attempts, 0);
    EXPECT_TRUE(g.running);
}

// Cost 8 over 5 rounds finishes well within the cap on ticks. Once a stamp is found the generator
// stops running, and later ticks keep returning true until stamp_gen_cancel clears the stamp and
// the done flag.
TEST(StampGenerator, FindsAStampAndHoldsItUntilCancelled) {
    Stamp_Generator g;
    Digest id = random_material();
    ASSERT_TRUE(stamp_gen_begin(g, id, 8, 5));
    bool found = false;
    for (int i = 0; i < 100000 && !found; i++) found = stamp_gen_tick(&g, STAMP_TICK_BUDGET_NS);
    ASSERT_TRUE(found);
    EXPECT_TRUE(g.found && g.done);
    EXPECT_FALSE(g.running);
    EXPECT_GE(g.attempts, 1);
    EXPECT_TRUE(stamp_valid(g.stamp, 8, stamp_workblock(id, 5)));
    EXPECT_TRUE(stamp_gen_tick(&g, 0));
    EXPECT_TRUE(stamp_gen_tick(&g, 0));
    stamp_gen_cancel(g);
    EXPECT_FALSE(stamp_gen_tick(&g, 0));
    EXPECT_TRUE(g.stamp.empty());
    EXPECT_FALSE(g.done);
}
