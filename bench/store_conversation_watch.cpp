// The look a running client takes once a second at the conversation files, for
// what another process on the same data directory stored, when nothing
// changed. Goal: at most 1 ms with 2,000 conversations and 5 ms with 10,000.
// The argument is the number of conversation folders. The looks timed include
// the first, which watches every folder, and the one in sixty that stats every
// folder whatever the notices say.
// The files lie in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_files.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversation_watch.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One folder per peer with a file of one message, written directly so that
// seeding costs no lock or flush per folder.
bool seed(const Config& config, int64_t count) {
    for (int64_t k = 0; k < count; k++) {
        Conversations c;
        Hash peer{};
        for (std::size_t i = 0; i < peer.size(); i++)
            peer[i] = static_cast<uint8_t>((k >> (8 * (i % 4))) + 31 * i);
        Stored_Message m;
        m.id.fill(static_cast<uint8_t>(k));
        m.content = "A message of an ordinary length, sent over the mesh";
        m.timestamp = 1700000000.0 + static_cast<double>(k);
        conversations_add_message(c, peer, m, "Bench Peer");
        const std::vector<uint8_t> bytes = conversation_encode(c.items[0]);
        const std::filesystem::path file = conversation_file_path(config, peer);
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return true;
}

void BM_LookWithNothingChanged(benchmark::State& state) {
    const std::string dir = bench_dir();
    Config config;
    config.home = dir;
    config.data_dir = dir;
    Conversations conversations;
    if (dir.empty() || !seed(config, state.range(0)) ||
        !conversations_load(conversations, config) ||
        static_cast<int64_t>(conversations.items.size()) != state.range(0)) {
        state.SkipWithError("seeding failed");
        std::filesystem::remove_all(dir);
        return;
    }
    Conversation_Watch watch;
    for (auto _ : state) {
        if (!conversations_take_changes(conversations, config, watch).empty())
            state.SkipWithError("a file was taken as changed");
    }
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_LookWithNothingChanged)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
