// Conversation files.
// Goals: loading one file of 100,000 messages at most 300 ms; saving a conversation of
// 10,000 messages at most 15 ms.
// The files lie in QEL_BENCH_DIR when set, else in /tmp.
#include "bench_files.h"
#include "store/config.h"
#include "store/conversation_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Points both home and data_dir at the bench directory, so every conversation file lands there and
// the final remove_all clears it.
Config bench_config(const std::string& dir) {
    Config config;
    config.home = dir;
    config.data_dir = dir;
    return config;
}

// Always the same bytes (0x30, 0x31, ...), so saving and loading target the one conversation.
Hash peer_hash() {
    Hash h{};
    for (std::size_t i = 0; i < h.size(); i++) h[i] = static_cast<uint8_t>(0x30 + i);
    return h;
}

void fill(Conversations& c, std::size_t count) {
    Conversation& conv = conversations_get_or_create(c, peer_hash(), "Bench Peer");
    conv.messages.reserve(count);
    for (std::size_t i = 0; i < count; i++) {
        Stored_Message m;
        // The low byte fills the id, then bytes 0 and 1 take bits 8 to 23. For example, i = 300
        // gives every byte 0x2C, with id[0] = 1 and id[1] = 0. Ids stay distinct below 2^24
        // messages.
        m.id.fill(static_cast<uint8_t>(i));
        m.id[0] = static_cast<uint8_t>(i >> 8);
        m.id[1] = static_cast<uint8_t>(i >> 16);
        m.direction = i % 2 ? Message_Direction::Outgoing : Message_Direction::Incoming;
        // One message in ten carries a title, so the file mixes titled and untitled messages.
        m.title = i % 10 == 0 ? "A title" : "";
        m.content =
            "A message of an ordinary length, sent over the mesh: number " + std::to_string(i);
        m.timestamp = 1700000000.0 + static_cast<double>(i);
        m.method = Direct;
        m.verified = true;
        m.hops = 3;
        m.state = Message_State::Delivered;
        conv.messages.push_back(std::move(m));
    }
}

void BM_LoadConversationOf100000(benchmark::State& state) {
    std::string dir = bench_dir();
    Config config = bench_config(dir);
    Conversations c;
    fill(c, 100000);
    // The file is written once, outside the timed loop, so only loading is measured.
    if (!conversations_save_peer(c, config, peer_hash())) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        // Each pass loads into an empty container, so no pass sees the previous pass's messages.
        Conversations loaded;
        conversations_load(loaded, config);
        if (loaded.items.size() != 1 || loaded.items[0].messages.size() != 100000)
            state.SkipWithError("load lost messages");
        benchmark::DoNotOptimize(loaded.items.data());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadConversationOf100000)->Unit(benchmark::kMillisecond);

void BM_SaveConversationOf10000(benchmark::State& state) {
    std::string dir = bench_dir();
    Config config = bench_config(dir);
    Conversations c;
    fill(c, 10000);
    // Every pass rewrites the same 10,000 messages to the same peer's file.
    for (auto _ : state) {
        if (!conversations_save_peer(c, config, peer_hash())) state.SkipWithError("save failed");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveConversationOf10000)->Unit(benchmark::kMillisecond);

} // namespace
