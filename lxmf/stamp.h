// Proof-of-work stamps bound to a message id, and ticket stamps that replace them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lxmf/hex.h"

constexpr int64_t STAMP_WORKBLOCK_ROUNDS = 3000;
constexpr std::size_t STAMP_ROUND_LENGTH = 256;
constexpr std::size_t STAMP_LENGTH = 32;
constexpr std::size_t TICKET_LENGTH = 16;
// No proof of work can meet a higher cost.
constexpr int64_t STAMP_MAX_COST = 256;
constexpr int64_t STAMP_TICK_BUDGET_NS = 8000000;

using Ticket = std::array<uint8_t, TICKET_LENGTH>;

// Fills `out` with HKDF-SHA256 of the material, salted with SHA-256(material || msgpack(n)).
void stamp_workblock_round(std::span<const uint8_t> material, int64_t n, std::span<uint8_t> out);
std::vector<uint8_t> stamp_workblock(std::span<const uint8_t> material, int64_t rounds);
int stamp_value(std::span<const uint8_t> workblock, std::span<const uint8_t> stamp);
int leading_zero_bits(std::span<const uint8_t> bytes);
// 2^(256 - cost) as a big-endian number, for a cost of 1 to 256: a digest at most
// this meets the cost.
Digest stamp_cost_target(int64_t cost);
// SHA-256(workblock || stamp) at most 2^(256 - cost), for a 32-byte stamp and cost 1 to 256.
bool stamp_valid(std::span<const uint8_t> stamp, int64_t cost, std::span<const uint8_t> workblock);
bool bytes_less_or_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);
// Searches until a stamp meets the cost (1 to 256); false for any other cost or material
// that is not 32 bytes.
bool generate_stamp(std::span<const uint8_t> material, int64_t cost, int64_t rounds,
                    std::vector<uint8_t>& out_stamp, int& out_value);
std::vector<uint8_t> ticket_stamp(std::span<const uint8_t> ticket,
                                  std::span<const uint8_t> message_id);
bool ticket_stamp_matches(std::span<const uint8_t> stamp, std::span<const uint8_t> ticket,
                          std::span<const uint8_t> message_id);
// Judges a received stamp; `value` is 256 for a ticket stamp, 0 when not ok.
bool stamp_validate(std::span<const uint8_t> stamp, std::span<const uint8_t> message_id,
                    int64_t cost, std::span<const Ticket> tickets, int& value);

struct Stamp_Search;
struct Stamp_Search_Free {
    void operator()(Stamp_Search* search) const;
};

// One time-sliced search; Idle when zeroed.
struct Stamp_Generator {
    bool running = false;
    bool done = false;
    bool found = false;
    int64_t cost = 0;
    int64_t rounds = 0;
    int64_t rounds_built = 0;
    int64_t attempts = 0;
    Digest material{};
    std::vector<uint8_t> workblock;
    std::vector<uint8_t> stamp;
    // Hash state after the workblock, made once every round is built.
    std::unique_ptr<Stamp_Search, Stamp_Search_Free> search;
};

bool stamp_gen_begin(Stamp_Generator& generator, std::span<const uint8_t> material, int64_t cost,
                     int64_t rounds);
// Works for about the budget; true once a stamp is held.
bool stamp_gen_tick(Stamp_Generator* generator, int64_t budget_ns);
void stamp_gen_cancel(Stamp_Generator& generator);
