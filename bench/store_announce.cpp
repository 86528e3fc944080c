// Announce ingest into the peer directory.
// Goals: a known peer announcing again at most 2 us; a new peer with a full hot set
// and a peer file of 2048 at most 3 ms on average.
// The peer file lies in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_files.h"
#include "store/peer_directory.h"
#include "store/peer_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

Hash hash_n(uint32_t n) {
    Hash h{};
    h[0] = 0x5a;
    h[12] = static_cast<uint8_t>(n >> 24);
    h[13] = static_cast<uint8_t>(n >> 16);
    h[14] = static_cast<uint8_t>(n >> 8);
    h[15] = static_cast<uint8_t>(n);
    return h;
}

void fill_hot(Directory& d, double now) {
    for (uint32_t i = 0; i < PEER_HOT_LIMIT; i++)
        directory_upsert_at(d, hash_n(i), hash_n(i + 1), Peer_Kind::Lxmf, "Some Peer Name", 8, 2,
                            now + i);
}

void BM_KnownPeerAnnounce(benchmark::State& state) {
    Directory d;
    directory_init(d);
    fill_hot(d, 1000.0);
    // The last hot entry: the longest walk through the hot set.
    Hash known = hash_n(PEER_HOT_LIMIT - 1);
    Hash identity = hash_n(PEER_HOT_LIMIT);
    for (auto _ : state)
        directory_upsert(d, known, identity, Peer_Kind::Lxmf, "Some Peer Name", 8, 2);
    benchmark::DoNotOptimize(d.version);
}
BENCHMARK(BM_KnownPeerAnnounce);

void BM_NewPeerFullHotSetAndFile(benchmark::State& state) {
    std::string dir = bench_dir();
    if (dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    Directory d;
    directory_init(d);
    d.spill_path = dir + "/peers.msgpack";
    std::vector<Peer_Entry> cold;
    for (uint32_t i = 0; i < PEER_SPILL_LIMIT; i++) {
        Peer_Entry p;
        p.hash = hash_n(100000 + i);
        p.name = "Cold Peer";
        p.last_seen = 10.0 + i;
        cold.push_back(p);
    }
    peers_spill_save_all(d.spill_path, cold);
    fill_hot(d, 100000.0);
    directory_save_all(d);
    uint32_t next = 1000000;
    double now = 200000.0;
    for (auto _ : state)
        directory_upsert_at(d, hash_n(next++), hash_n(1), Peer_Kind::Lxmf, "New Peer", 8, 2, now++);
    state.counters["peers_in_file"] = static_cast<double>(peers_spill_count(d.spill_path));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_NewPeerFullHotSetAndFile)->Unit(benchmark::kMillisecond);

} // namespace
