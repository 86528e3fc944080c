// What the peer file costs a program as peers are heard, in CPU time.
// Goals: 400 new peers heard with 20,000 conversation folders on the data
// directory at most 1.2x the same with none; the idle check for a save owed
// (every 5 s) with 20,000 no dearer than with none; from a full peer file that
// cannot be written, three floods of new peers in turn, the third at most 1.2x
// the first, and each no dearer than the same flood with the file writable.
// The files lie in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_files.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/peer_directory.h"
#include "store/peer_file.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int NEW_PEERS = 400;
constexpr int FLOOD = 300;
constexpr int FLOODS = 3;

// Conversation peers and heard peers never share a hash.
Hash numbered(uint8_t kind, int64_t k) {
    Hash h{};
    h[0] = kind;
    h[1] = static_cast<uint8_t>(k >> 16);
    h[2] = static_cast<uint8_t>(k >> 8);
    h[3] = static_cast<uint8_t>(k);
    return h;
}

Hash conversation_peer(int64_t k) {
    return numbered(0xc0, k);
}

Hash heard_peer(int64_t k) {
    return numbered(0x5a, k);
}

// A full peer file's peers, the first the least recently seen.
std::vector<Peer_Entry> full_file() {
    std::vector<Peer_Entry> peers(PEER_SPILL_LIMIT);
    for (std::size_t k = 0; k < peers.size(); k++) {
        peers[k].hash = heard_peer(static_cast<int64_t>(k));
        peers[k].name = "Some Peer Name";
        peers[k].last_seen = 1000.0 + static_cast<double>(k);
    }
    return peers;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A data directory with `count` conversation folders, and the conversations as
// a client holds them.
struct Data_Dir {
    std::string dir;
    Config config;
    Conversations conversations;

    explicit Data_Dir(int64_t count) : dir(bench_dir()) {
        config.home = dir;
        config.data_dir = dir;
        conversations_init(conversations);
        if (dir.empty()) return;
        const std::string root = conversations_dir(config);
        std::filesystem::create_directories(root);
        conversations.items.reserve(static_cast<std::size_t>(count));
        for (int64_t k = 0; k < count; k++) {
            std::filesystem::create_directory(root + "/" + hash_hex(conversation_peer(k)));
            Conversation c;
            c.peer_hash = conversation_peer(k);
            c.name = "Bench Peer";
            conversations.items.push_back(std::move(c));
        }
        // The folders' making is written out now, not charged to the first saves.
        sync();
    }
    ~Data_Dir() {
        conversations_destroy(conversations);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string peer_file() const { return peers_file_path(config); }
    // As a client loads its records.
    void load(Directory& directory) {
        directory_init(directory);
        directory.conversations = &conversations;
        directory_bind_spill(directory, config);
        directory_load_all(directory, config);
    }
};

void hear(Directory& directory, int64_t k, double now) {
    directory_upsert_at(directory, heard_peer(k), heard_peer(k + 1), Peer_Kind::Lxmf,
                        "Some Peer Name", 8, 2, now);
}

// Argument: the conversation folders on the data directory.
void BM_NewPeersHeard(benchmark::State& state) {
    Data_Dir data(state.range(0));
    if (data.dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    double cpu = 0;
    int64_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(data.peer_file());
        Directory directory;
        data.load(directory);
        state.ResumeTiming();
        const double start = cpu_seconds();
        for (int i = 0; i < NEW_PEERS; i++)
            hear(directory, next++, 1000.0 + static_cast<double>(i));
        cpu += cpu_seconds() - start;
        state.PauseTiming();
        directory_destroy(directory);
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NewPeersHeard)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond);

// The check a session makes every 5 s for a save owed, with nothing changed.
// Argument: the conversation folders on the data directory.
void BM_IdlePeerSaveCheck(benchmark::State& state) {
    Data_Dir data(state.range(0));
    if (data.dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    peers_spill_save_all(data.peer_file(), full_file());
    Directory directory;
    data.load(directory);
    directory_save_all(directory);
    for (auto _ : state) {
        if (directory_save_due(directory)) directory_save_all(directory);
    }
    directory_destroy(directory);
}
BENCHMARK(BM_IdlePeerSaveCheck)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Three floods of new peers in turn from a full peer file; the counters are
// each flood's CPU time. Argument: 1 when the file cannot be written (its
// temporary file's name taken by a folder), 0 when it can.
void BM_PeerFloodsFromAFullFile(benchmark::State& state) {
    Data_Dir data(0);
    if (data.dir.empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const bool unwritable = state.range(0) != 0;
    const std::vector<Peer_Entry> full = full_file();
    double flood_cpu[FLOODS] = {};
    int64_t next = 1'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(data.peer_file() + ".tmp");
        peers_spill_save_all(data.peer_file(), full);
        Directory directory;
        data.load(directory);
        if (unwritable) std::filesystem::create_directory(data.peer_file() + ".tmp");
        state.ResumeTiming();
        double now = 100000.0;
        for (double& cpu : flood_cpu) {
            const double start = cpu_seconds();
            for (int i = 0; i < FLOOD; i++) hear(directory, next++, now++);
            cpu += cpu_seconds() - start;
        }
        state.PauseTiming();
        if (unwritable != (directory.save_error != 0)) state.SkipWithError("saves went otherwise");
        directory_destroy(directory);
        state.ResumeTiming();
    }
    for (int f = 0; f < FLOODS; f++)
        state.counters["flood" + std::to_string(f + 1) + "_ms"] =
            flood_cpu[f] * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerFloodsFromAFullFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
