// Stamp work: the fast search against the plain whole-workblock hash, building a
// workblock, and judging one received stamp.
#include <benchmark/benchmark.h>

#include "lxmf/crypto.h"
#include "lxmf/stamp.h"
#include "lxmf/stamp_search.h"

namespace {

// Each call yields fresh random bytes, so every benchmark below works on a digest and workblock it
// has not seen before.
Digest material() {
    Digest d;
    random_bytes(d);
    return d;
}

// Cost 256 is met only by digests 0 and 1, so every attempt runs to the end.
void BM_StampSearchFast(benchmark::State& state) {
    std::vector<uint8_t> workblock = stamp_workblock(material(), STAMP_WORKBLOCK_ROUNDS);
    Stamp_Search_Ptr search = stamp_search_make(workblock, STAMP_MAX_COST);
    std::array<uint8_t, STAMP_LENGTH> stamp;
    int64_t attempts = 0;
    bool failed = false;
    for (auto _ : state) {
        // The same attempts counter goes to every run, and its final value becomes the item count,
        // so the figure reads as attempts per second rather than runs per second.
        benchmark::DoNotOptimize(stamp_search_run(*search, 1024, attempts, stamp, failed));
    }
    state.SetItemsProcessed(attempts);
    state.SetLabel("attempts");
}
BENCHMARK(BM_StampSearchFast);

void BM_StampAttemptPlain(benchmark::State& state) {
    std::vector<uint8_t> workblock = stamp_workblock(material(), STAMP_WORKBLOCK_ROUNDS);
    std::array<uint8_t, STAMP_LENGTH> stamp{};
    for (auto _ : state) {
        // A new random stamp per iteration makes each check one fresh attempt at the highest cost;
        // the time of random_bytes is part of what is measured.
        random_bytes(stamp);
        benchmark::DoNotOptimize(stamp_valid(stamp, STAMP_MAX_COST, workblock));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("attempts");
}
BENCHMARK(BM_StampAttemptPlain)->Unit(benchmark::kMicrosecond);

void BM_StampWorkblockBuild(benchmark::State& state) {
    Digest id = material();
    for (auto _ : state) {
        std::vector<uint8_t> workblock = stamp_workblock(id, STAMP_WORKBLOCK_ROUNDS);
        benchmark::DoNotOptimize(workblock.data());
    }
}
BENCHMARK(BM_StampWorkblockBuild)->Unit(benchmark::kMillisecond);

void BM_StampValidateOne(benchmark::State& state) {
    Digest id = material();
    std::vector<uint8_t> stamp;
    int value = 0;
    // The stamp is generated once at cost 8 outside the loop, so only validation is timed; value
    // comes from generate_stamp and is handed back unchanged each time.
    generate_stamp(id, 8, STAMP_WORKBLOCK_ROUNDS, stamp, value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(stamp_validate(stamp, id, 8, {}, value));
    }
}
BENCHMARK(BM_StampValidateOne)->Unit(benchmark::kMillisecond);

// The time-sliced generator as the send job drives it, at a cost it never meets.
void BM_StampGeneratorSlice(benchmark::State& state) {
    Stamp_Generator g;
    stamp_gen_begin(g, material(), STAMP_MAX_COST, STAMP_WORKBLOCK_ROUNDS);
    while (g.rounds_built < g.rounds) stamp_gen_tick(&g, STAMP_TICK_BUDGET_NS);
    stamp_gen_tick(&g, 0);
    // Attempts made before this point are left out of the count.
    int64_t before = g.attempts;
    for (auto _ : state) stamp_gen_tick(&g, STAMP_TICK_BUDGET_NS);
    state.SetItemsProcessed(g.attempts - before);
    state.SetLabel("attempts in 8 ms slices");
    stamp_gen_cancel(g);
}
BENCHMARK(BM_StampGeneratorSlice)->Unit(benchmark::kMillisecond);

} // namespace
