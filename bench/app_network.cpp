// The Network tab from a full directory (256 hot peers, 2,048 more in the
// peer file): the rows rebuilt and the tab drawn at 200 x 60 once per frame,
// and the list filtered again on every key typed into the filter.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>

#include "app/app.h"
#include "app/net_tab.h"
#include "app/views.h"
#include "ui/theme.h"
#include "offline_app.h"

namespace {

constexpr int64_t WIDTH = 200;
constexpr int64_t HEIGHT = 60;
constexpr int PEERS = 256 + 2048;

struct Bench_Network {
    Offline_App offline;
    App* app = offline.app.get();
    std::string root;
    Cell_Buffer buffer = buffer_create(WIDTH, HEIGHT);

    Bench_Network() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        config_apply_cli_overrides(app->config, root, "", root + "/rns.conf");
        config_ensure_data_dir(app->config);
        directory_bind_spill(app->directory, app->config);
        // Oldest first, so the newest 256 stay hot and the rest go to the file.
        for (int i = 0; i < PEERS; ++i) {
            Hash hash{};
            for (std::size_t b = 0; b < hash.size(); ++b)
                hash[b] = static_cast<uint8_t>((i * 131 + static_cast<int>(b) * 17) >> (b % 3));
            hash[0] = static_cast<uint8_t>(i);
            hash[1] = static_cast<uint8_t>(i >> 8);
            directory_upsert_at(app->directory, hash, Hash{}, Peer_Kind::Lxmf,
                                "peer number " + std::to_string(i), i % 7, 1 + i % 5,
                                1'700'000'000.0 + i);
        }
        app->tab = Tab::Network;
        app->net_view = Net_View::Lxmf;
        app->screen_width = WIDTH;
        app->screen_height = HEIGHT;
        // A first frame publishes the list pane the rows are built for.
        draw_network(*app, buffer, Rect{0, 1, WIDTH, HEIGHT - 2});
        refresh_network_if_changed(*app);
    }
    ~Bench_Network() {
        buffer_destroy(buffer);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_NetworkRowsAndFrame(benchmark::State& state) {
    Bench_Network b;
    // The peer file keeps at most 2,048 peers, the hot ones among them.
    if (b.app->directory.entries.size() != 256 || b.app->directory.spill_count + 256 < 2048)
        state.SkipWithError(("directory not full: " + std::to_string(b.app->directory.entries.size()) + " hot, " + std::to_string(b.app->directory.spill_count) + " cold").c_str());
    for (auto _ : state) {
        refresh_network_list(*b.app, b.app->net_list.selected, b.app->net_list.scroll);
        buffer_clear(b.buffer, theme_current().bg, theme_current().fg);
        draw_network(*b.app, b.buffer, Rect{0, 1, WIDTH, HEIGHT - 2});
        benchmark::DoNotOptimize(b.buffer.cells.data());
    }
    state.counters["rows"] = static_cast<double>(b.app->net_list.items.size());
    state.counters["cold"] = static_cast<double>(b.app->directory.spill_count);
}

void BM_NetworkFilterKey(benchmark::State& state) {
    Bench_Network b;
    const std::string typed = "number 2";
    std::size_t at = 0;
    for (auto _ : state) {
        Input_Event key{};
        if (at < typed.size()) {
            key.kind = Event_Kind::Rune;
            key.rune = static_cast<unsigned char>(typed[at]);
        } else {
            key.kind = Event_Kind::Ctrl_U;
        }
        at = at < typed.size() ? at + 1 : 0;
        // What the dispatcher does with a key in the filter mode.
        input_handle(b.app->peer_filter_input, key);
        b.app->filter_gen += 1;
        refresh_network_if_changed(*b.app);
        benchmark::DoNotOptimize(b.app->net_list.items.data());
    }
}

} // namespace

BENCHMARK(BM_NetworkRowsAndFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetworkFilterKey)->Unit(benchmark::kMicrosecond);
