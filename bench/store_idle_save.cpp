// The save a daemon makes every 30 s and at quit, on conversations and peers
// nothing changed. Goal: with 200 conversations of 2,000 messages (and 2,000
// peers) it writes 0 bytes an idle hour.
// Bytes are counted from the process's own write count (/proc/self/io, wchar).
// The files lie in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_conversations.h"
#include "bench_files.h"
#include "app/client_data.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/peer_directory.h"
#include "store/peer_file.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

constexpr int CONVERSATIONS = 200;
constexpr int MESSAGES = 2000;
constexpr int SAVES_PER_HOUR = 120;
constexpr int PEERS = 2000;

bool seed(const Config& config) {
    if (!bench_write_conversations(config, CONVERSATIONS, MESSAGES)) return false;
    std::vector<Peer_Entry> peers(PEERS);
    for (int k = 0; k < PEERS; k++) {
        peers[static_cast<std::size_t>(k)].hash = bench_peer(k);
        peers[static_cast<std::size_t>(k)].name = "Bench Peer";
        peers[static_cast<std::size_t>(k)].last_seen = 1700000000.0 + k;
    }
    return peers_spill_save_all(peers_file_path(config), peers);
}

void BM_IdleDaemonSaves(benchmark::State& state) {
    const std::string dir = bench_dir();
    Config config;
    config.home = dir;
    config.data_dir = dir;
    if (dir.empty() || !seed(config)) {
        state.SkipWithError("could not write the conversations");
        return;
    }
    // As the daemon holds them after its start and its first save.
    Conversations conversations;
    conversations_init(conversations);
    conversations_load(conversations, config);
    Directory directory;
    directory_init(directory);
    directory_load_all(directory, config);
    client_records_save(directory, conversations, config);
    int64_t written = 0;
    int64_t saves = 0;
    for (auto _ : state) {
        const int64_t before = bytes_written();
        benchmark::DoNotOptimize(client_records_save(directory, conversations, config));
        written += bytes_written() - before;
        saves++;
    }
    const double per_save = saves > 0 ? static_cast<double>(written) / saves : 0;
    state.counters["bytes_per_save"] = per_save;
    state.counters["bytes_per_idle_hour"] = per_save * SAVES_PER_HOUR;
    directory_destroy(directory);
    conversations_destroy(conversations);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleDaemonSaves)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
