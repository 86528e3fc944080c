// A full client redraw at 200 x 60: the frame drawn into the back buffer and
// presented as one write, in full (a tab switch) and as a diff against an
// unchanged screen; and the tick every key and idle pass pays before a frame.
// A redraw at 80 x 24 while a quit is held over 200 conversations that cannot
// be saved, beside the same redraw before the quit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app/dispatch.h"
#include "bench_conversations.h"
#include "bench_files.h"
#include "net/save_trouble.h"
#include "offline_app.h"

namespace {

struct Bench_App {
    Offline_App offline;
    App* app = offline.app.get();
    Null_Screen screen{*app, 200, 60};

    explicit Bench_App(Tab tab) {
        for (int i = 0; i < 200; ++i) {
            list_push(app->net_list, "node " + std::to_string(i) +
                                         "  0123456789abcdef0123456789abcdef  hops=2  3m ago");
            list_push(app->server_list, "/page/index" + std::to_string(i) + ".mu");
        }
        app->tab = tab;
        set_status(*app, "online announced", STATUS_MESSAGE_NS);
        update_title_and_status(*app);
    }
    void frame(bool full) { screen.frame(*app, full); }
};

void run(benchmark::State& state, Tab tab, bool full) {
    Bench_App b(tab);
    b.frame(true);
    for (auto _ : state) b.frame(full);
    state.SetLabel("200x60");
}

void BM_FullRepaintGuide(benchmark::State& s) {
    run(s, Tab::Guide, true);
}
void BM_FullRepaintNetwork(benchmark::State& s) {
    run(s, Tab::Network, true);
}
void BM_DiffedRedrawGuide(benchmark::State& s) {
    run(s, Tab::Guide, false);
}

// A key on the Guide through the tick (the session polled and its events
// taken, the title and status chosen) and its dispatch, with no frame drawn.
void BM_KeyTickGuide(benchmark::State& s) {
    Bench_App b(Tab::Guide);
    Input_Event key;
    key.kind = Event_Kind::Down;
    for (auto _ : s) {
        app_on_event(*b.app, key);
        benchmark::DoNotOptimize(b.app->status_text.data());
    }
}

// 200 conversations of long Cyrillic names that cannot be saved (a file in
// the way of their folder), on the first tab; the quit held when `held`.
void redraw_with_failing_saves(benchmark::State& state, bool held) {
    const std::string dir = bench_dir();
    Offline_App offline;
    App& app = *offline.app;
    config_apply_cli_overrides(app.config, dir + "/data", "", dir + "/rns.conf");
    std::filesystem::create_directories(dir + "/data");
    std::ofstream(dir + "/data/conversations") << "in the way";
    for (int k = 0; k < 200; ++k) {
        Stored_Message m;
        m.content = "kept in memory";
        conversations_add_message(app.conversations, bench_peer(k + 1), m,
                                  std::to_string(k) +
                                      " Очень длинное имя собеседника из далёкой северной деревни");
    }
    app.tab = Tab::Conversations;
    session_save_now(app.session, &app.directory, &app.conversations, &app.config);
    refresh_all_views(app);
    if (held && app_quit_allowed(app)) state.SkipWithError("the quit was not held");
    update_title_and_status(app);
    Null_Screen screen(app, 80, 24);
    screen.frame(app, true);
    for (auto _ : state) screen.frame(app, false);
    state.SetLabel("80x24");
    session_close(app.session);
    std::filesystem::remove_all(dir);
}

void BM_RedrawSavesFailing(benchmark::State& s) {
    redraw_with_failing_saves(s, false);
}
void BM_RedrawQuitHeldSavesFailing(benchmark::State& s) {
    redraw_with_failing_saves(s, true);
}

} // namespace

BENCHMARK(BM_RedrawSavesFailing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawQuitHeldSavesFailing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintGuide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaintNetwork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiffedRedrawGuide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyTickGuide);
