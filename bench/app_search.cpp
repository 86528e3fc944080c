// The search overlay answering one typed key (the search over every source,
// then the frame with the overlay drawn) with 2,000 conversations of 100
// messages, 256 hot peers and 500 local files. Each query is typed key by
// key and erased again, so both growing and shrinking queries are timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdlib.h>

#include "app/app.h"
#include "app/frame.h"
#include "app/search.h"
#include "ui/loop.h"
#include "ui/theme.h"
#include "offline_app.h"

namespace {

const char* const WORDS[] = {"meet", "harbour", "boat", "tonight", "signal", "relay", "coffee",
                             "north", "battery", "antenna", "river", "garden", "Übung", "café"};

struct Bench_Search {
    Offline_App offline;
    App* app = offline.app.get();
    std::string root;
    Cell_Buffer buffer = buffer_create(160, 48);

    Bench_Search() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        config_apply_cli_overrides(app->config, root + "/data", "", root + "/rns.conf");
        app->tab = Tab::Guide;
        unsigned seed = 7;
        const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int c = 0; c < 2000; ++c) {
            Conversation& conversation = app->conversations.items.emplace_back();
            conversation.peer_hash.fill(0);
            conversation.peer_hash[0] = static_cast<uint8_t>(c);
            conversation.peer_hash[1] = static_cast<uint8_t>(c >> 8);
            conversation.name = "Contact " + std::to_string(c);
            for (int m = 0; m < 100; ++m) {
                Stored_Message& message = conversation.messages.emplace_back();
                message.timestamp = 1700000000.0 + c * 1000 + m;
                for (int w = 0; w < 10; ++w) {
                    message.content += WORDS[next() % std::size(WORDS)];
                    message.content += ' ';
                }
            }
        }
        for (int p = 0; p < 256; ++p) {
            Hash hash{};
            hash[0] = static_cast<uint8_t>(p);
            hash[15] = 0x5A;
            directory_upsert_at(app->directory, hash, hash, static_cast<Peer_Kind>(p % 3),
                                "Peer " + std::to_string(p), std::nullopt, 2, 1700000000.0 + p);
        }
        std::filesystem::create_directories(root + "/data/pages");
        std::filesystem::create_directories(root + "/data/files");
        for (int f = 0; f < 500; ++f) {
            const std::string dir = root + (f % 2 ? "/data/pages/" : "/data/files/");
            std::ofstream(dir + "page" + std::to_string(f) + (f % 2 ? ".mu" : ".bin")) << "x";
        }
        search_open(*app);
    }
    ~Bench_Search() {
        search_close(*app);
        buffer_destroy(buffer);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    void key(const Input_Event& event) {
        search_handle_event(*app, event);
        const Theme& theme = theme_current();
        buffer_clear(buffer, theme.bg, theme.fg);
        app_draw(buffer, *app);
    }
};

void type_and_erase(benchmark::State& state, const std::string& query) {
    Bench_Search bench;
    int64_t keys = 0;
    for (auto _ : state) {
        for (const char c : query) {
            bench.key(Input_Event{.kind = Event_Kind::Rune, .rune = static_cast<unsigned char>(c)});
            ++keys;
        }
        for (std::size_t i = 0; i < query.size(); ++i) {
            bench.key(Input_Event{.kind = Event_Kind::Backspace});
            ++keys;
        }
    }
    // Seconds per key.
    state.counters["per_key"] = benchmark::Counter(
        static_cast<double>(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A word of many messages: the 200 results fill from the newest conversations.
void BM_SearchCommonWord(benchmark::State& state) { type_and_erase(state, "harbour"); }
// Found nowhere: every message of every conversation is read for each key.
void BM_SearchNoMatch(benchmark::State& state) { type_and_erase(state, "zeppelin"); }
// A peer name and a file name.
void BM_SearchPeerAndFile(benchmark::State& state) { type_and_erase(state, "peer 12"); }

BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPeerAndFile)->Unit(benchmark::kMillisecond);

} // namespace
