/*
 * Runs a stamp search in time slices so that a caller's loop can spread the work over many calls.
 * stamp_gen_begin checks the request and arms a Stamp_Generator. Each stamp_gen_tick first builds
 * workblock rounds one at a time into the preallocated buffer. Once every round exists, it hashes
 * the workblock once into a Stamp_Search and tries random candidates in growing chunks until the
 * budget runs out. Progress lives in the generator between ticks, and stamp_gen_cancel resets it
 * to the idle state.
 */
#include "lxmf/stamp.h"

#include <algorithm>
#include <chrono>

#include "lxmf/stamp_search.h"

namespace {

// Attempts between clock reads grow to this, so a slice overruns its budget by
// microseconds while the clock costs little next to the hashing.
constexpr int64_t MAX_ATTEMPTS_PER_CLOCK_READ = 256;

int64_t elapsed_ns(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start)
        .count();
}

} // namespace

bool stamp_gen_begin(Stamp_Generator& generator, std::span<const uint8_t> material, int64_t cost,
                     int64_t rounds) {
    // Cancelling first starts every search from zeroed counters with no search state left from an
    // earlier one.
    stamp_gen_cancel(generator);
    // Above the maximum no stamp exists, so the search would never end.
    if (cost <= 0 || cost > STAMP_MAX_COST || material.size() != MESSAGE_ID_LENGTH) return false;
    generator.running = true;
    generator.cost = cost;
    // Zero or negative rounds fall back to the default workblock length.
    generator.rounds = rounds > 0 ? rounds : STAMP_WORKBLOCK_ROUNDS;
    std::copy(material.begin(), material.end(), generator.material.begin());
    // Sizing the buffer up front lets each tick fill a round in place by offset; 3000 rounds give
    // 768000 bytes.
    generator.workblock.resize(static_cast<std::size_t>(generator.rounds) * STAMP_ROUND_LENGTH);
    return true;
}

bool stamp_gen_tick(Stamp_Generator* generator, int64_t budget_ns) {
    if (!generator) return false;
    // An idle generator reports its done flag, so ticks keep returning true after a find, and
    // false before begin or after cancel.
    if (!generator->running) return generator->done;
    Stamp_Generator& g = *generator;
    auto start = std::chrono::steady_clock::now();

    while (g.rounds_built < g.rounds) {
        std::size_t offset = static_cast<std::size_t>(g.rounds_built) * STAMP_ROUND_LENGTH;
        stamp_workblock_round(g.material, g.rounds_built,
                              std::span(g.workblock).subspan(offset, STAMP_ROUND_LENGTH));
        g.rounds_built++;
        // The clock is read after each round, so every tick builds at least one round even with a
        // tiny budget.
        if (elapsed_ns(start) >= budget_ns) return false;
    }

    // The search is made only once; later ticks reuse its hashed state and its random pool.
    if (!g.search) g.search = stamp_search_make(g.workblock, g.cost);
    if (!g.search) return false;
    std::array<uint8_t, STAMP_LENGTH> candidate;
    // Chunks run 1, 2, 4 and so on up to 256 attempts, so a slice that starts near its budget
    // overshoots by only a few hashes.
    for (int64_t chunk = 1;; chunk = std::min(chunk * 2, MAX_ATTEMPTS_PER_CLOCK_READ)) {
        bool failed = false;
        if (stamp_search_run(*g.search, chunk, g.attempts, candidate, failed)) {
            g.stamp.assign(candidate.begin(), candidate.end());
            g.found = true;
            g.done = true;
            g.running = false;
            return true;
        }
        // A random-source failure ends the tick with false and leaves the generator running.
        if (failed || elapsed_ns(start) >= budget_ns) return false;
    }
}

void stamp_gen_cancel(Stamp_Generator& generator) {
    generator = Stamp_Generator{};
}
